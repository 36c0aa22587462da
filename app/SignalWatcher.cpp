/*
 * Turns SIGTERM and SIGINT into terminateRequested on the main thread. The handler writes the
 * signal number as one byte into a non-blocking pipe; a QSocketNotifier on the read end wakes the
 * event loop, which reads the bytes and emits once per byte.
 */
#include "SignalWatcher.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {
int gPipe[2] = {-1, -1};

void OnSignal(int signo) {
  // Saved and restored so the write cannot change errno under the interrupted code.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  if (gPipe[1] >= 0) {
    ssize_t n = ::write(gPipe[1], &b, 1);
    (void)n;
  }
  errno = saved;
}
}  // namespace

TSignalWatcher::TSignalWatcher(QObject* parent) : QObject(parent) {
  // The pipe is made once per process; if that fails, no handler is installed and the signals keep
  // their default action.
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

TSignalWatcher::~TSignalWatcher() {
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
}

void TSignalWatcher::readPipe() {
  unsigned char buf[16];
  ssize_t n;
  // Reads until the empty non-blocking pipe stops returning data.
  while ((n = ::read(gPipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) emit terminateRequested(buf[i]);
  }
}
