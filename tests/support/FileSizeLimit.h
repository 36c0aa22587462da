#pragma once
// Runs a piece of the program in a child process under a file size limit (RLIMIT_FSIZE, what
// `ulimit -f` sets), so that a write crossing it meets the kernel's own refusal, and a signal
// that ends the child ends only the child.
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

struct TLimitedRun {
  bool survived = false;         // the child ended by itself, status 0
  int signal = 0;                // the signal that ended it, 0 if none did
  std::vector<std::string> log;  // the lines it logged, without their stamp
};

// Forks; the child ignores SIGXFSZ as the program does at start (IgnoreFileSizeSignal) when
// `ignoreSignal`, lowers its file size limit to `bytes`, runs `body` on its one thread and hands
// back what it logged. `body` must not start threads.
TLimitedRun RunUnderFileSizeLimit(rlim_t bytes, bool ignoreSignal, const std::function<void()>& body);
