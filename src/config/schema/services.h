// What a run of the configuration works through besides its record: the line logger, the
// program runner and the key source. The caller gives them; resolution opens the key source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "util/error.h"

// util/crypt/key_source.h; the namespace is util::crypt because glibc declares ::crypt.
namespace vmq::util::crypt {
class KeySource;
}

namespace vmq::config {

// outputter runs a prepared command.
class outputter {
 public:
  virtual ~outputter() = default;
  // Output runs the command and returns what it wrote to standard output. A command that
  // cannot start, or ends other than with status 0, is an error ("exit status 2").
  virtual util::Result<std::string> Output() = 0;
};

// execer runs external programs; tests replace it (Services::exe).
class execer {
 public:
  virtual ~execer() = default;
  virtual std::unique_ptr<outputter> Command(std::string name, std::vector<std::string> args) = 0;
  // LookPath is the full path of the executable found through PATH.
  virtual util::Result<std::string> LookPath(const std::string& name) = 0;
};

// NewSystemExecer runs real programs (util::StartProcess; standard input and standard error on
// /dev/null, standard output captured).
std::shared_ptr<execer> NewSystemExecer();

// Services are the interfaces a run works through. A copy shares them. SetLogger and KeySource
// are the record's operations of that name: they live here, beside what they set and return.
struct Services {
  // Receives the library's informational and warning lines, also from the background repairs'
  // threads (so it must take lines from several threads at once).
  std::shared_ptr<logger::Logger> logger = std::make_shared<logger::StandardLogger>();
  // Runs external programs (the git check of resolution).
  std::shared_ptr<execer> exe = NewSystemExecer();
  // The secret key material, opened (and made when missing) by resolution; absent before it, in
  // the cloud edition and in a dry run other than an encrypt run.
  std::shared_ptr<util::crypt::KeySource> keySource;

  void SetLogger(std::shared_ptr<logger::Logger> l) { logger = std::move(l); }
  std::shared_ptr<util::crypt::KeySource> KeySource() const { return keySource; }
  // Log is the logger, or the standard log when there is none.
  logger::Logger& Log() const;
  // Exec is the program runner, or the system's when there is none.
  execer& Exec() const;
};

}  // namespace vmq::config
