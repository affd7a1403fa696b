// Loads a configuration file, resolves it as a dry run, writes its canonical text, seals and
// opens a secret, makes a launcher client and sends one request: what a hosting server does at
// start-up, through the installed libraries only. Usage: consumer CONFIG_FILE SIGNING_KEY_PEM
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "util/error.h"  // the consumer's own

#include <velmora-quorbit/config/runtime/run.h>
#include <velmora-quorbit/config/schema/config_write.h>
#include <velmora-quorbit/config/schema/global.h>
#include <velmora-quorbit/config/startup/init.h>
#include <velmora-quorbit/launcher/client.h>
#include <velmora-quorbit/logger/logger.h>
#include <velmora-quorbit/util/context.h>
#include <velmora-quorbit/util/crypt/key_source.h>
#include <velmora-quorbit/util/crypt/sealed_value.h>

namespace {

int Fail(const util::Error& e) {
  std::fprintf(stderr, "%s\n", util::Describe(e).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vmq::config::InitLibraries();
  if (argc != 3) return Fail({"usage: consumer CONFIG_FILE SIGNING_KEY_PEM"});
  // The file is named the way the server names it; no other option is parsed.
  vmq::config::setOsArgs({argv[0], "--config", argv[1]});
  vmq::config::Run run;
  run.SetLogger(std::make_shared<vmq::logger::StandardLogger>());
  run.Load(true, true);
  run.ForceDryRun();
  vmq::config::ResolveResult resolved = run.Resolve(vmq::util::Context());
  if (resolved.background) resolved.background->Wait();
  if (!resolved.status) return Fail({"resolve: " + resolved.status.error().Message()});
  if (run.KeySource()) return Fail({"resolve: a dry run opened the key file"});
  const std::shared_ptr<const vmq::config::Configuration> installed = run.Install();
  if (vmq::config::Config() != installed) return Fail({"install: Config() is not the installed record"});
  vmq::config::WriterOptions canonical;
  canonical.ModifiedSettings = true;
  std::fputs(vmq::config::WriteCanonical(*vmq::config::Config(), canonical).c_str(), stdout);

  auto key = vmq::util::crypt::NewTempKey();
  if (!key) return Fail({key.error().Message()});
  auto sealed = vmq::util::crypt::EncryptString(**key, "s3cret");
  if (!sealed) return Fail({sealed.error().Message()});
  if (vmq::util::crypt::DecryptString(**key, *sealed) != "s3cret") return Fail({"the sealed secret did not open"});
  std::puts("secret: sealed and opened");

  std::ifstream pemFile(argv[2]);
  std::stringstream pem;
  pem << pemFile.rdbuf();
  auto client = vmq::launcher::NewClientWithKey(pem.str(), "nobody", "", "");
  if (!client) return Fail({"launcher client: " + client.error().Message()});
  std::puts("launcher client: ready");
  // The first request loads libcurl. Nothing listens on port 1 of the loopback, so the answer
  // is libcurl's own connection failure.
  vmq::launcher::Request probe{.method = "GET", .url = "http://127.0.0.1:1/status", .header = {}, .body = std::nullopt};
  auto sent = (*client)->Do(probe);
  if (!sent && sent.error().Message().find(": Unable to ") != std::string::npos) {
    return Fail({"launcher client: " + sent.error().Message()});
  }
  std::puts("launcher client: request sent through libcurl");
  return 0;
}
