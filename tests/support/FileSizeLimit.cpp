/*
 * Forks a child that lowers its RLIMIT_FSIZE, runs the body and writes the log lines it gathered
 * into a close-on-exec pipe. The parent reads that pipe to its end, reaps the child, and turns its
 * wait status and the text into a TLimitedRun. When pipe2 or fork fails, the default run comes
 * back: not survived, no signal, no log.
 */
#include "FileSizeLimit.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "LogLines.h"
#include "os/PosixFile.h"

namespace {

// Loops because write may take only part of the text; EINTR retries, while any other error or a
// zero write stops silently and leaves the parent a shorter log.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TLimitedRun RunUnderFileSizeLimit(rlim_t bytes, bool ignoreSignal, const std::function<void()>& body) {
  TLimitedRun run;
  // Flushing every stdio stream first keeps buffered output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  int lines[2];
  if (::pipe2(lines, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(lines[0]);
    TakeLogMessages();  // the lines the test had logged are not the child's
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // a child the signal ends leaves no core file
    if (ignoreSignal) IgnoreFileSizeSignal();
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered and the hard limit read back is kept; if setrlimit still
    // refuses, the child exits with status 2 and the run counts as not survived.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    body();
    // A pipe has no size limit: the lines reach the parent whatever the child wrote before.
    std::string text;
    for (const std::string& line : TakeLogMessages()) text += line + "\n";
    WriteAll(lines[1], text);
    ::_exit(0);
  }
  ::close(lines[1]);
  if (pid < 0) {
    ::close(lines[0]);
    return run;
  }
  std::string text;
  char buf[4096];
  // End of file comes once the child's write end closes at its exit, so this loop also ends when a
  // signal kills the child.
  for (;;) {
    const ssize_t n = ::read(lines[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(lines[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.survived = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Each line was written with a trailing newline, so splitting on newlines loses no line.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    run.log.push_back(text.substr(start, end - start));
  return run;
}
