#include "badge/BadgeLineReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/Clock.h"
#include "core/ErrnoText.h"

TBadgeLineReader::TBadgeLineReader(TSerialPort& port) : fPort(port) {}

TBadgeLineReader::~TBadgeLineReader() {
  Stop();
  if (fWake >= 0) ::close(fWake);
}

void TBadgeLineReader::Start() {
  if (fWake < 0) {
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fWake < 0) throw std::system_error(errno, ItalianErrnoCategory(), "eventfd");
  }
  fThread = std::thread([this] { Run(); });
}

void TBadgeLineReader::Stop() {
  if (!fThread.joinable()) return;
  {
    std::lock_guard lock(fLock);
    fStop = true;
  }
  Wake();
  fThread.join();
}

void TBadgeLineReader::Wake() {
  const uint64_t one = 1;
  // A counter already above zero wakes the thread as well: a failed write loses nothing.
  [[maybe_unused]] ssize_t n = ::write(fWake, &one, sizeof one);
}

int TBadgeLineReader::Take(std::vector<TBadgeChunk>& out) {
  bool wasFull;
  int lost;
  {
    std::lock_guard lock(fLock);
    wasFull = fPendingBytes >= MaxPendingBytes;
    for (TBadgeChunk& c : fChunks) out.push_back(std::move(c));
    fChunks.clear();
    fPendingBytes = 0;
    lost = fLost;
    fLost = SerialOk;
  }
  if (wasFull && fThread.joinable()) Wake();  // room again: read the port once more
  return lost;
}

void TBadgeLineReader::Run() {
  const int fd = fPort.Handle();
  for (;;) {
    bool full;
    {
      std::lock_guard lock(fLock);
      if (fStop) return;
      full = fPendingBytes >= MaxPendingBytes;
    }
    // While full, the port is left out: a hung-up line would wake poll() at once, again and again.
    pollfd fds[2] = {{fWake, POLLIN, 0}, {full ? -1 : fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::lock_guard lock(fLock);
      fLost = errno;
      return;
    }
    if (fds[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(fWake, &count, sizeof count);
      continue;  // to stop, or room again
    }
    const short events = fds[1].revents;
    if (events == 0) continue;
    std::string bytes = fPort.RecvPacket(0);
    const uint64_t tick = TickCountMs();
    int error = fPort.LastError();
    if (error == SerialErrTimeout) error = SerialOk;
    // Hung up with nothing left to read, and no error said: the line is gone all the same.
    if (error == SerialOk && bytes.empty() && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      error = SerialErrReadFailed;
    std::lock_guard lock(fLock);
    if (!bytes.empty()) {
      fPendingBytes += bytes.size();
      fChunks.push_back({tick, std::move(bytes)});
    }
    if (error != SerialOk) {
      fLost = error;  // the bytes before it are kept
      return;
    }
  }
}
