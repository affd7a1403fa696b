// The environment shim: decrypts the variables of a document read from standard input and runs
// a program with them, feeding it the document's Stdin text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/process.h"

namespace vmq::envshim {

// The largest document the shim reads. It holds the document and the program's Stdin text in
// memory at once, so this bounds each shim to about twice as much; the texts the hosting
// server feeds jobs (parameters, a script, a request) are far smaller.
inline constexpr size_t kDocumentLimit = 64 << 20;

// Everything the program needs, decoded and decrypted. Holds secrets: never print it. The
// environment's entries are wiped from memory when it is destroyed.
struct PreparedProgram {
  PreparedProgram() = default;
  PreparedProgram(std::vector<std::string> environment, std::string stdinText)
      : environment(std::move(environment)), stdinText(std::move(stdinText)) {}
  PreparedProgram(PreparedProgram&&) = default;
  PreparedProgram& operator=(PreparedProgram&&) = default;
  ~PreparedProgram();

  std::vector<std::string> environment;  // NAME=VALUE, each name once
  std::string stdinText;
};

// WipeStrings overwrites every string's bytes with zeros and empties the list.
void WipeStrings(std::vector<std::string>& strings);

// ReadDocument reads a descriptor to end of file, at most `limit` bytes; beyond that it stops
// at once with "the document is larger than N MiB" (or "N bytes"). util::ReadToEnd reads it:
// the buffer grows without being filled first; a regular file is read into one buffer of its
// size.
util::Result<std::string> ReadDocument(int fd, size_t limit = kDocumentLimit);

// BuildEnvironment is `inherited` followed by `added`, each name (the text before the first
// "=") kept once with its last value, at the place of its last occurrence. ENVSHIM_KEY_FILE is
// the shim's own setting and is not inherited; the document may still set it. The entries of
// `added` are moved, not copied, and those that are overridden are wiped.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& inherited, std::vector<std::string> added);

// Prepare reads the whole document from stdinFd, loads the key named by `environ`, decodes the
// document and decrypts every value. Its errors are the shim's final messages:
// "Unable to read stdin: ...", the key file's errors, "Invalid input format: ..." (a name that
// is empty or holds "=" or NUL included, told by its index), "Unable to decrypt variable NAME".
util::Result<PreparedProgram> Prepare(int stdinFd, const std::vector<std::string>& environ);

// RunProgram starts the program (looked up through this process's PATH) with the environment,
// which it wipes as soon as the program has it, writes stdinText to its standard input from a
// thread beside the wait, and returns how the program ended. Input the program leaves unread is
// dropped once it has ended, so neither a program that never reads nor one whose children keep
// the pipe open holds the caller up.
util::Result<util::ExitStatus> RunProgram(const std::string& program, const std::vector<std::string>& args,
                                          PreparedProgram prepared, int stdoutFd, int stderrFd);

// runEnvshim is the shim: Prepare, then RunProgram, then util::exitCodeFromError. It stops the
// process itself (one log line, status 1) when Prepare fails, before any program starts.
// Returns the program's mapped exit code, or "Unable to extract error code: ..." when the
// program could not be started or waited for.
util::Result<int> runEnvshim(const std::string& program, const std::vector<std::string>& args, int stdinFd,
                             int stdoutFd, int stderrFd, const std::vector<std::string>& environ);

}  // namespace vmq::envshim
