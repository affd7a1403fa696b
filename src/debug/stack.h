// Stack traces of every thread of the process, and the optional dump of them on SIGUSR1.
#pragma once

#include <string>

namespace vmq::debug {

// FullStack returns the stack traces of all threads of the process, one block per thread
// ("thread <tid> "<name>":" and one "#n address symbol" line per frame). Other threads are
// interrupted briefly with a real-time signal to record their frames; a thread that blocks
// that signal is listed without frames.
std::string FullStack();

// InitRuntime(true) installs the stack dump: each SIGUSR1 then writes the traces of all
// threads through the standard log, and the signal no longer ends the process. It takes
// effect once; later calls and InitRuntime(false) do nothing.
void InitRuntime(bool signaldump);

}  // namespace vmq::debug
