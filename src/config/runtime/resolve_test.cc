// Applying what resolution gathered: the process changes only once every step has passed.
#include "config/runtime/resolve.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/privilege.h"
#include "config/resolution/testing.h"
#include "config/runtime/testing.h"
#include "config/schema/global.h"
#include "store/api_key.h"

namespace vmq::config {
namespace {

TEST_F(ResolveTest, HashAPIKeyReadsTheInstalledCost) {
  cfg.Authentication.APIKeyBcryptCost = 5;
  ResolveResult r = Resolve(cfg, request, services, ctx);
  if (r.background) r.background->Wait();
  ASSERT_TRUE(r.status) << r.status.error().Message();
  auto installed = std::make_shared<Configuration>(cfg);
  SetConfig(installed);
  EXPECT_EQ(store::BcryptCost(), 5);
  auto hash = store::HashAPIKey("0123456789abcdef");
  SetConfig(nullptr);
  ASSERT_TRUE(hash) << hash.error().Message();
  EXPECT_EQ(hash->substr(8, 7), "$2a$05$");
}

// A record that asks the process for every kind of change a resolution makes: a debug region,
// the stack dump (on by default), all three publisher widenings, a sanitizer header, and the
// bcrypt cost source (always).
void askForEveryEffect(Configuration& c) {
  ASSERT_TRUE(c.Debug.Log.UnmarshalText("gitproc"));
  c.Debug.Stacks = true;
  c.Authorization.PublishersCanOwnGroups = true;
  c.Authorization.PublishersCanAddUsers = true;
  c.Authorization.PublishersCanManageVanities = true;
  c.Authentication.Provider = AuthProvider::FromCanonical("proxy");
  c.ProxyAuth.UsernameHeader = "X-Probe-Username";
}
const std::vector<std::string> kProbeHeaders = {"X-Probe-Username"};

// Whichever step fails, in either form, the process is exactly as it was before: there is
// nothing to undo, since nothing was done.
TEST_F(ResolveTest, AFailedResolutionLeavesTheProcessAsItWas) {
  // Every step is broken by some case, or is one that cannot fail.
  std::set<std::string> covered = {"debug regions",   "publisher privileges",    "git",      "server name",
                                   "CORS",            "viewer reports",          "sessions", "SameSite",
                                   "background work", "compilation concurrency", "API key cost"};
  for (const ErrorCase& c : StepFailures()) covered.insert(c.step);
  std::set<std::string> steps;
  for (const ResolveStep& step : ResolveSteps()) steps.insert(step.name);
  EXPECT_EQ(covered, steps);

  for (const ErrorCase& c : StepFailures()) {
    for (const bool collecting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (collecting ? ", collecting" : ""));
      SetUp();
      askForEveryEffect(cfg);
      request.cloud = c.cloud;
      c.change(cfg, tmp);
      const ProcessState before = ProcessState::Now(kProbeHeaders);
      ProblemList problems;
      ResolveResult r = collecting ? Resolve(cfg, request, services, ctx, problems) : Resolve(cfg, request, services, ctx);
      if (r.background) r.background->Wait();
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().Message(), c.error);
      EXPECT_EQ(ProcessState::Now(kProbeHeaders).Text(), before.Text());
    }
  }
}

// The same record, unbroken, changes each of them once resolution has passed: the state read
// above does show every change. In a process of its own, where nothing has changed them yet.
TEST_F(ResolveTest, ASuccessfulResolutionAppliesWhatItsStepsGathered) {
  expectInFreshProcess([this] {
    ChildChecks c;
    askForEveryEffect(cfg);
    const ProcessState before = ProcessState::Now(kProbeHeaders);
    ResolveResult r = Resolve(cfg, request, services, ctx);
    if (r.background) r.background->Wait();
    c.Eq(r.status ? std::string() : r.status.error().Message(), "", "Resolve");
    const ProcessState after = ProcessState::Now(kProbeHeaders);
    auto joined = [](const std::vector<std::string>& v) {
      std::string out;
      for (const std::string& e : v) out += (out.empty() ? "" : " ") + e;
      return out;
    };
    c.Eq(joined(before.regions) + joined(before.headers), "", "regions and headers before");
    c.Eq(before.stackDump, false, "stack dump before");
    c.Eq(before.bcryptCost, 10, "bcrypt cost before");
    c.Eq(joined(after.regions), "gitproc", "regions after");
    c.Eq(after.stackDump, true, "stack dump after");
    for (auth::AuthPrivilege p : {auth::AuthPrivilegeCreateGroups, auth::AuthPrivilegeAddUsers,
                                  auth::AuthPrivilegeCreateVanities, auth::AuthPrivilegeRemoveVanities}) {
      c.Eq(after.roles[p], before.roles[p] + " publisher", "grant");
    }
    c.Eq(after.roles[auth::AuthPrivilegeRemoveUsers], before.roles[auth::AuthPrivilegeRemoveUsers], "no other grant");
    c.Eq(joined(after.headers), "(some) X-Probe-Username", "sanitizer headers after");
    c.Eq(after.bcryptCost, 7, "bcrypt cost after");
    c.Eq(after.umask, before.umask, "umask");
    return c.failures;
  });
}

}  // namespace
}  // namespace vmq::config
