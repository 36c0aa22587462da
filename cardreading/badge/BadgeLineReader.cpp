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

TLineNews TBadgeLineReader::Take(std::vector<TBadgeChunk>& out) {
  TLineNews news;
  bool wasFull;
  {
    std::lock_guard lock(fLock);
    wasFull = fPendingBytes >= MaxPendingBytes;
    for (TBadgeChunk& c : fChunks) out.push_back(std::move(c));
    fChunks.clear();
    fPendingBytes = 0;
    news.lost = fLost;
    news.lostTick = fLostTick;
    news.blind = fBlind;
    fLost = SerialOk;
  }
  if (wasFull && fThread.joinable()) Wake();  // room again: read the port once more
  return news;
}

void TBadgeLineReader::Run() {
  for (;;) {
    bool full, held;
    {
      std::lock_guard lock(fLock);
      if (fStop) return;
      full = fPendingBytes >= MaxPendingBytes;
      held = fBlind && !full;
    }
    if (held) {
      // Room again: what waited in the port meanwhile is read before any wait, as part of the
      // burst it came in.
      if (!Read(TickCountMs(), 0, true)) return;
      continue;
    }
    // While full, the port is left out: a hung-up line would wake poll() at once, again and again.
    const int fd = fPort.Handle();
    pollfd fds[2] = {{fWake, POLLIN, 0}, {full ? -1 : fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      std::lock_guard lock(fLock);
      fLost = error;
      fLostTick = TickCountMs();
      return;
    }
    // The time comes first: what poll() woke for was on the line by then.
    const uint64_t tick = TickCountMs();
    if (fds[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(fWake, &count, sizeof count);
      continue;  // to stop, or room again
    }
    if (fds[1].revents == 0) continue;
    if (!Read(tick, fds[1].revents, false)) return;
  }
}

bool TBadgeLineReader::Read(uint64_t tick, short events, bool held) {
  std::string bytes = fPort.RecvPacket(0);
  int error = fPort.LastError();
  if (error == SerialErrTimeout) error = SerialOk;
  // Hung up with nothing left to read, and no error said: the line is gone all the same.
  if (error == SerialOk && bytes.empty() && (events & (POLLHUP | POLLERR | POLLNVAL)) != 0) error = SerialErrReadFailed;
  std::lock_guard lock(fLock);
  uint64_t lastPiece = fBlindTick;
  if (held) fBlind = false;
  if (!bytes.empty()) {
    lastPiece = tick;
    fPendingBytes += bytes.size();
    fChunks.push_back({tick, std::move(bytes), held});
    if (fPendingBytes >= MaxPendingBytes) {
      fBlind = true;  // the port is not looked at again until the owner takes some
      fBlindTick = tick;
    }
  }
  if (error != SerialOk) {
    fLost = error;  // the bytes before it are kept
    // Found at the first look after a blind spell, it may have come any time in it: no quiet is
    // known before it.
    fLostTick = held ? lastPiece : tick;
    return false;
  }
  return true;
}
