// Helpers shared by the tests of resolution and of applying it: a record that resolves on this
// machine, and a way to make each step fail.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/resolution/data_dirs.h"
#include "config/resolution/resolve_steps.h"
#include "config/schema/testing.h"
#include "util/temp_dir_for_test.h"
#include "util/users.h"

namespace vmq::config {

// ProblemList keeps what a collecting resolution reports, as "E|W settings: message", the
// message as the server's log shows it.
class ProblemList final : public ProblemSink {
 public:
  // Joins the settings into one line and puts the text after a colon. An error naming two settings
  // a and b becomes "E a b: text", and a problem that names none becomes "E: text", so a test can
  // compare whole lines.
  void Report(Problem p) override {
    std::string line = p.IsError() ? "E" : "W";
    for (const Setting& s : p.settings) line += " " + SettingName(s);
    lines.push_back(line + ": " + ServerText(p));
    // Settings of all problems go into one flat list in report order, so the two vectors need not
    // have the same length: a problem with two settings adds one line and two settings.
    settings.insert(settings.end(), p.settings.begin(), p.settings.end());
  }
  std::vector<std::string> lines;
  std::vector<Setting> settings;
};

// ErrorCase is a change to a record that resolves, and the error resolution then ends with.
struct ErrorCase {
  // Held as a bare pointer, as is step, so the text must outlive the case; the string literals
  // used in StepFailures do.
  const char* name;
  // Works on the record and directory it is handed and captures nothing of the fixture. The
  // directory must be the one the list was built from, because the expected error already contains
  // that directory's paths.
  std::function<void(Configuration&, const util::TempDirForTest&)> change;
  std::string error;
  const char* step = nullptr;  // the step of Resolve that fails
  // Marks a case meant for a cloud request. SetUp leaves request.cloud false, so the test that
  // runs the case has to carry this over before Run.
  bool cloud = false;
};

// The background repairs log through the run's logger too, from their own threads.
// A record that resolves on this machine: defaults, with every path in a temporary directory,
// "nobody" (or, when not root, the process's own account) as the run-as account and the pandoc
// directories left to the installation.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request = Request();
    request.cloud = false;
    // Replaces the whole record, so it has to come before the assignments below, which would
    // otherwise be lost.
    cfg = NewConfiguration();
    // The fixture and the services share this one logger, which is how Logged and Lines see what
    // resolution wrote.
    log = std::make_shared<SharedLinesLogger>();
    services = Services();
    services.SetLogger(log);
    cfg.Server.DataDir = tmp / "data";
    cfg.Server.TempDir = tmp.path();
    cfg.Mount.BaseDir = tmp / "mnt";
    // Dir creates the directory with the given mode, while the slash operator used above only
    // forms a path. The database directory therefore exists before resolution starts.
    cfg.Database.Dir = tmp.Dir("data/db", 0700);
    // Both settings name one directory, which is why the key file cases in StepFailures move the
    // two together.
    cfg.SQLite.Dir = cfg.Database.Dir;
    cfg.Server.AccessLog = tmp / "access.log";
    cfg.Server.AuditLog = tmp / "audit.log";
    // The run-as step refuses an administrative user, so a root process cannot name its own
    // account here.
    cfg.Applications.RunAs = util::RunningAsRoot() ? "nobody" : util::CurrentUser().value().username;
    // A pandoc directory that is set must exist, as the "pandoc 2.11 dir" case shows. Clearing all
    // three keeps the record from depending on paths this machine may not have.
    cfg.Applications.Pandoc1Dir.clear();
    cfg.Applications.Pandoc2Dir.clear();
    cfg.Applications.Pandoc211Dir.clear();
  }
  // Run resolves as Resolve does, short of applying: what the steps would change in the process
  // is left in effects. It waits for the background repairs, which work in tmp.
  ResolveResult Run() {
    // The record is resolved in place, so a test reads derived settings from cfg afterwards, and a
    // second Run in the same test starts from the already changed record.
    ResolveResult r = resolveRecord(cfg, request, services, DiskFor(request), ctx, nullptr, effects);
    // Tests the optional and not the status: it is empty when resolution ended before the data
    // directories, yet a run that failed later may have repairs under way that still need waiting
    // for.
    if (r.background) r.background->Wait();
    return r;
  }
  bool Logged(const std::string& line) const { return log->Has(line); }
  std::string Lines() const { return log->Joined(); }
  std::vector<ErrorCase> StepFailures() const;

  // Declared first and so destroyed last, after the members that may still refer to paths under
  // it.
  util::TempDirForTest tmp;
  util::Context ctx;
  Configuration cfg;
  Request request;
  Services services;
  ResolveEffects effects;
  std::shared_ptr<SharedLinesLogger> log;
};

// StepFailures is, for every step of Resolve that can fail, one or more changes to the fixture's
// record that make it fail, with the error.
inline std::vector<ErrorCase> ResolveTest::StepFailures() const {
  // These paths exist only to build the expected messages; the changes form the same ones from
  // their directory argument. Nothing here creates "none" or "secret", so the cases that name them
  // fail because the file is missing.
  const std::string none = tmp / "none", secret = tmp / "secret";
  const std::string openKey = tmp / "open-key/secret.key", linkedKey = tmp / "linked-key/secret.key";
  // getgrgid gives null for a group id without an entry, as can happen in a container. The number
  // is then used as the name, so an unnamed group 12345 is expected in the message as "12345".
  const group* g = getgrgid(getgid());
  const std::string myGroup = g ? g->gr_name : std::to_string(getgid());
  // Each change starts from the record SetUp makes and undoes nothing, so every case needs a fresh
  // one. Limits are tried just outside their range: the score allows 0 to 4, so -1 and 5 are used,
  // and an image size of 1000000001 is one above the largest accepted value.
  return {
      {"no provider", [](Configuration& c, auto&) { c.Authentication.Provider = AuthProvider(); },
       "Authentication.Provider was not configured", "authentication provider"},
      {"DN without LDAP", [](Configuration& c, auto&) { c.Authorization.ContentCredentialsUseDN = true; },
       "Authorization.ContentCredentialsUseDN requires LDAP authentication", "content credentials"},
      {"no default role", [](Configuration& c, auto&) { c.Authorization.DefaultUserRole = DefaultAuthRole(); },
       "Authorization.DefaultUserRole cannot be empty.", "default user role"},
      {"both role mappings",
       [](Configuration& c, auto&) { c.Authorization.UserRoleMapping = c.Authorization.UserRoleGroupMapping = true; },
       "Authorization.UserRoleMapping and Authorization.UserRoleGroupMapping cannot be both enabled", "role mappings"},
      {"negative schedule concurrency", [](Configuration& c, auto&) { c.Applications.ScheduleConcurrency = -1; },
       "Applications.ScheduleConcurrency cannot be less-than zero", "schedule concurrency"},
      {"image size 0", [](Configuration& c, auto&) { c.Applications.MaxAppImageSize = 0; },
       "Applications.MaxImageSize cannot be 0", "image size"},
      {"image size -5", [](Configuration& c, auto&) { c.Applications.MaxAppImageSize = -5; },
       "Applications.MaxImageSize cannot be 0", "image size"},
      {"image size 1gb+1", [](Configuration& c, auto&) { c.Applications.MaxAppImageSize = 1000000001; },
       "Applications.MaxImageSize cannot be larger than 1gb", "image size"},
      {"run as root", [](Configuration& c, auto&) { c.Applications.RunAs = "root"; },
       "The Applications.RunAs property cannot reference an administrative user.", "run-as account"},
      {"run as nobody known", [](Configuration& c, auto&) { c.Applications.RunAs = "vmq-no-such-user"; },
       "Cannot verify the Applications.RunAs user 'vmq-no-such-user': user: unknown user vmq-no-such-user",
       "run-as account"},
      {"no run as", [](Configuration& c, auto&) { c.Applications.RunAs.clear(); },
       "The Applications.RunAs property must be defined.", "run-as account"},
      {"forward password", [](Configuration& c, auto&) { c.PAM.ForwardPassword = true; },
       "PAM.ForwardPassword can only be enabled if Applications.RunAsCurrentUser is also enabled.",
       "forwarded password"},
      {"min above max client version",
       [](Configuration& c, auto&) {
         // A fatal assertion leaves only this lambda, not the test that called it. Both versions
         // lie above the 0.8.3 floor, so raising the minimum changes nothing and the error comes
         // from 0.9.0 being higher than 0.8.9.
         ASSERT_TRUE(c.Server.MinVMQuorbitVersion.UnmarshalText("0.9.0"));
         ASSERT_TRUE(c.Server.MaxVMQuorbitVersion.UnmarshalText("0.8.9"));
       },
       "Server.MinVMQuorbitVersion may not be higher than Server.MaxVMQuorbitVersion", "client versions"},
      {"proxy without a username header",
       [](Configuration& c, auto&) {
         // The headers are checked only with the "proxy" provider, so clearing the name alone
         // would not make this step fail.
         c.Authentication.Provider = AuthProvider::FromCanonical("proxy");
         c.ProxyAuth.UsernameHeader.clear();
       },
       "ProxyAuth.UsernameHeader is required when Proxy.UniqueIDHeader is not configured", "proxy headers"},
      {"forced pandoc", [](Configuration& c, auto&) { c.Applications.ForcePandocVersion = "two"; },
       "Applications.ForcePandocVersion must be a version string", "pandoc"},
      {"pandoc 2 notedown", [](Configuration& c, auto&) { c.Applications.MinimumPandoc2RNotedownVersion = "1.9.x"; },
       "Applications.MinimumPandoc2RNotedownVersion must be a version string", "pandoc"},
      {"pandoc 2.11 notedown",
       [](Configuration& c, auto&) { c.Applications.MinimumPandoc211RNotedownVersion = "1.2.3.4"; },
       "Applications.MinimumPandoc211RNotedownVersion must be a version string", "pandoc"},
      {"pandoc 2.11 dir", [](Configuration& c, auto& t) { c.Applications.Pandoc211Dir = t / "none"; },
       "Applications.Pandoc211Dir must exist: stat " + none + ": no such file or directory", "pandoc"},
      {"metrics user", [](Configuration& c, auto&) { c.Metrics.User = "vmq-no-such-user"; },
       "Cannot verify the Metrics.User user 'vmq-no-such-user': user: unknown user vmq-no-such-user",
       "metrics user"},
      {"no access type", [](Configuration& c, auto&) { c.Applications.MostPermissiveAccessType = AccessType(); },
       "Applications.MostPermissiveAccessType must be specified", "access types"},
      {"admins narrower",
       [](Configuration& c, auto&) {
         // Everyone may go as far as "all" while administrators stop at "acl", which would allow
         // administrators less than other users.
         c.Applications.MostPermissiveAccessType = AccessType::FromCanonical("all");
         c.Applications.AdminMostPermissiveAccessType = AccessType::FromCanonical("acl");
       },
       "Applications.AdminMostPermissiveAccessType cannot be more restrictive than "
       "Applications.MostPermissiveAccessType",
       "access types"},
      {"scheduler section of no app mode",
       [](Configuration& c, auto&) { c.Scheduler["no-such-mode"] = NewUnsetSchedulerConfig(); },
       "Unrecognized app mode: 'no-such-mode'", "scheduler"},
      {"no data directory", [](Configuration& c, auto&) { c.Server.DataDir.clear(); },
       "The data directory must be defined.", "data directories"},
      {"postgres without URL",
       [](Configuration& c, auto&) { c.Database.Provider = DatabaseProviderType::FromCanonical("Postgres"); },
       "Must supply Postgres.URL property when selecting Postgres as your Database.Provider", "PostgreSQL"},
      {"cloud SQLite without a name",
       [](Configuration& c, auto& t) {
         // An empty run-as account fails the run-as step in the "no run as" case. Here, with a
         // cloud request, the expected error is the later one about the database name.
         c.Applications.RunAs.clear();
         c.SQLite.Dir = t / "sqlite";
         // The message is the same as in the "no SQLite name" case, so the step is what tells the
         // two apart.
         c.SQLite.Name.clear();
       },
       "The SQLite database name must be defined.", "tenant database", true},
      {"no SQLite name", [](Configuration& c, auto&) { c.SQLite.Name.clear(); },
       "The SQLite database name must be defined.", "SQLite database"},
      {"key file not hex",
       [](Configuration& c, auto& t) {
         // The key source reads secret.key from the database directory, so both settings move to
         // the directory that holds the prepared file.
         c.Database.Dir = c.SQLite.Dir = t.Dir("bad-key", 0700);
         // The letter n is not a hexadecimal digit, so decoding stops at the first byte and the
         // message gives offset 0.
         t.File("bad-key/secret.key", 0600, "not hex");
       },
       "failed to decode secret: invalid byte at offset 0", "key source"},
      {"key file others can write",
       [](Configuration& c, auto& t) {
         c.Database.Dir = c.SQLite.Dir = t.Dir("open-key", 0700);
         // Mode 0666 lets the group and all others write, which is why the message names both. The
         // content is 1024 valid hexadecimal digits, so the permissions are what fails and not the
         // decoding.
         t.File("open-key/secret.key", 0666, std::string(1024, 'a'));
       },
       "the key file " + openKey + " can be changed by other accounts: the group " + myGroup +
           " and every account can write it (mode 0666); only root or the server's own account may own and write it",
       "key source"},
      {"key file a link",
       [](Configuration& c, auto& t) {
         c.Database.Dir = c.SQLite.Dir = t.Dir("linked-key", 0700);
         // create_symlink fails when the name is already taken, so a link left by an earlier use
         // of this case in the same directory goes first. Removing a missing file is no error.
         std::filesystem::remove(t / "linked-key/secret.key");
         // The link points to a private file with valid digits, so the link itself is the one
         // thing wrong.
         std::filesystem::create_symlink(t.File("key-elsewhere", 0600, std::string(1024, 'a')),
                                         t / "linked-key/secret.key");
       },
       "open " + linkedKey + ": is a symbolic link", "key source"},
      {"client secret file", [](Configuration& c, auto& t) { c.OAuth2.ClientSecretFile = t / "secret"; },
       "The file '" + secret + "' (resolved to " + secret + ") does not exist.", "file paths"},
      {"score -1", [](Configuration& c, auto&) { c.Password.MinimumScore = -1; },
       "Password.MinimumScore must be between 0 and 4.", "password score"},
      {"score 5", [](Configuration& c, auto&) { c.Password.MinimumScore = 5; },
       "Password.MinimumScore must be between 0 and 4.", "password score"},
      {"audit log without name",
       [](Configuration& c, auto&) {
         c.Server.AuditLogFormat = AuditLogFormatType::FromCanonical("CSV");
         // SetUp gives the log a name, so it has to be cleared for the chosen format to be left
         // without a file.
         c.Server.AuditLog.clear();
       },
       "Writing to an audit log file has been requested but no file name was specified.", "audit log"},
      {"SAML without profile",
       [](Configuration& c, auto&) {
         // The case sets no attribute profile, so switching the profile groups off leaves SAML
         // with neither.
         c.Authentication.Provider = AuthProvider::FromCanonical("saml");
         c.SAML.IdPAttributeProfileGroups = false;
       },
       "SAML.IdPAttributeProfile must be specified when SAML.IdPAttributeProfileGroups is false.", "SAML"},
      {"no content list view", [](Configuration& c, auto&) { c.Server.DefaultContentListView = ContentListView(); },
       "default content list view setting must be defined", "content list view"},
  };
}

}  // namespace vmq::config
