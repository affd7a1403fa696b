// The environment shim: decrypts the variables of a document read from standard input and runs
// a program with them, feeding it the document's Stdin text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vmq::envshim {

// Everything the program needs, decoded and decrypted. Holds secrets: never print it.
struct PreparedProgram {
  std::vector<std::string> environment;  // NAME=VALUE, each name once
  std::string stdinText;
};

// ReadAll reads a descriptor to end of file; the buffer starts at 512 bytes and grows.
util::Result<std::string> ReadAll(int fd);

// BuildEnvironment is `inherited` followed by `added`, each name (the text before the first
// "=") kept once with its last value, at the place of its last occurrence. ENVSHIM_KEY_FILE is
// the shim's own setting and is not inherited; the document may still set it.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::string>& added);

// Prepare reads the whole document from stdinFd, loads the key named by `environ`, decodes the
// document and decrypts every value. Its errors are the shim's final messages:
// "Unable to read stdin: ...", the key file's errors, "Invalid input format: ...",
// "Unable to decrypt variable NAME".
util::Result<PreparedProgram> Prepare(int stdinFd, const std::vector<std::string>& environ);

// RunProgram starts the program (looked up through this process's PATH) with the environment,
// writes stdinText to its standard input from a thread beside the wait, and returns the raw
// wait status. Input the program leaves unread is dropped once it has ended, so neither a
// program that never reads nor one whose children keep the pipe open holds the caller up.
util::Result<int> RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const PreparedProgram& prepared, int stdoutFd, int stderrFd);

// runEnvshim is the shim: Prepare, then RunProgram, then exitCodeFromError. It stops the
// process itself (one log line, status 1) when Prepare fails, before any program starts.
// Returns the program's mapped exit code, or "Unable to extract error code: ..." when the
// program could not be started or waited for.
util::Result<int> runEnvshim(const std::string& program, const std::vector<std::string>& args, int stdinFd,
                             int stdoutFd, int stderrFd, const std::vector<std::string>& environ);

}  // namespace vmq::envshim
