#include "outputs/HttpFrontStage.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "outputs/HttpHeadScan.h"

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

constexpr uint64_t kListenTag = UINT64_MAX;
constexpr uint64_t kWakeTag = UINT64_MAX - 1;
// How long accepting rests when the process has no descriptor (or memory) left for one more.
constexpr int64_t kAcceptPauseMs = 100;
// After an answer of our own, what the client still sends is read and dropped, so that closing
// doesn't reset the connection under the answer; for this long at most, or this many bytes.
constexpr int64_t kDrainMs = 2000;
constexpr size_t kDrainBytes = 1 << 20;

}  // namespace

// Every open connection's slot, and the counts the limits are checked on. Shared by the front
// stage's thread and the servers' threads.
class THttpFrontStage::TBook {
 public:
  explicit TBook(const THttpLimits& limits) : fLimits(limits) {}

  // A new connection from `address`, or nullptr when that address holds its share already. A
  // slot still under `fd` belonged to a connection the server closed without telling (it never
  // took it from its queue): it is counted out now.
  THttpSlot* Admit(int fd, uint32_t address, int64_t now) {
    std::lock_guard lock(fMutex);
    if (auto it = fSlots.find(fd); it != fSlots.end()) ReleaseLocked(it->second.get());
    if (fTotal >= fLimits.connections || fPerAddress[address] >= fLimits.perAddress) {
      if (fPerAddress[address] == 0) fPerAddress.erase(address);
      return nullptr;
    }
    auto slot = std::make_unique<THttpSlot>();
    slot->fd = fd;
    slot->address = address;
    slot->openedMs = now;
    THttpSlot* s = slot.get();
    fSlots[fd] = std::move(slot);
    ++fTotal;
    ++fPerAddress[address];
    return s;
  }
  bool Full() const {
    std::lock_guard lock(fMutex);
    return fTotal >= fLimits.connections;
  }
  // One of the large memories for `slot`, if one is free to its address.
  bool TakeRoomy(THttpSlot* slot) {
    std::lock_guard lock(fMutex);
    if (slot->roomy) return true;
    if (fRoomy >= fLimits.roomy || fRoomyPerAddress[slot->address] >= fLimits.roomyPerAddress) return false;
    slot->roomy = true;
    ++fRoomy;
    ++fRoomyPerAddress[slot->address];
    return true;
  }
  THttpSlot* Started(int fd) {
    std::lock_guard lock(fMutex);
    auto it = fSlots.find(fd);
    if (it == fSlots.end()) return nullptr;
    it->second->started = true;
    return it->second.get();
  }
  void Release(THttpSlot* slot) {
    std::lock_guard lock(fMutex);
    ReleaseLocked(slot);
  }

 private:
  void ReleaseLocked(THttpSlot* slot) {
    auto it = fSlots.find(slot->fd);
    if (it == fSlots.end() || it->second.get() != slot) return;
    --fTotal;
    if (--fPerAddress[slot->address] == 0) fPerAddress.erase(slot->address);
    if (slot->roomy) {
      --fRoomy;
      if (--fRoomyPerAddress[slot->address] == 0) fRoomyPerAddress.erase(slot->address);
    }
    fSlots.erase(it);
  }

  const THttpLimits fLimits;
  mutable std::mutex fMutex;
  std::unordered_map<int, std::unique_ptr<THttpSlot>> fSlots;
  std::unordered_map<uint32_t, unsigned> fPerAddress;
  std::unordered_map<uint32_t, unsigned> fRoomyPerAddress;
  unsigned fTotal = 0;
  unsigned fRoomy = 0;
};

// A connection the front stage holds: its head on the way, or waiting for a large memory, or
// being drained after an answer of our own.
struct THttpFrontStage::THeld {
  enum TState { Reading, WaitingRoomy, Draining };
  THttpSlot* slot = nullptr;
  sockaddr_in peer{};
  httphead::THeadFinder finder;
  TState state = Reading;
  int64_t deadline = 0;
  bool peerDone = false;  // the client has half-closed
  size_t drained = 0;
};

THttpFrontStage::THttpFrontStage(int listenFd, const THttpLimits& limits, THandOff handOff)
    : fLimits(limits), fHandOff(std::move(handOff)), fListenFd(listenFd), fBook(std::make_unique<TBook>(limits)) {
  fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  int err = 0;
  if (fEpoll < 0 || fWakeFd < 0 || ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWakeFd, &ev) != 0) err = errno;
  ev.data.u64 = kListenTag;
  if (err == 0 && ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fListenFd, &ev) != 0) err = errno;
  fListening = true;
  if (err == 0) {
    try {
      fThread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      err = e.code().value();
    }
  }
  if (err != 0) {
    for (int fd : {fEpoll, fWakeFd, fListenFd})
      if (fd >= 0) ::close(fd);
    fEpoll = fWakeFd = fListenFd = -1;
    throw std::system_error(err, std::system_category());
  }
}

THttpFrontStage::~THttpFrontStage() {
  Stop();
  if (fEpoll >= 0) ::close(fEpoll);
  if (fWakeFd >= 0) ::close(fWakeFd);
}

void THttpFrontStage::Stop() {
  if (!fThread.joinable()) return;
  fQuit = true;
  Wake();
  fThread.join();
  ::close(fListenFd);
  fListenFd = -1;
  for (auto& [fd, h] : fHeld) {
    fBook->Release(h->slot);
    ::close(fd);
  }
  fHeld.clear();
}

THttpSlot* THttpFrontStage::Started(int fd) { return fBook->Started(fd); }

void THttpFrontStage::Closed(THttpSlot* slot) {
  if (slot == nullptr) return;
  fBook->Release(slot);
  Wake();  // a slot, maybe a large memory, is free again
}

void THttpFrontStage::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fWakeFd, &one, sizeof one);
}

void THttpFrontStage::SetListening(bool on) {
  if (on == fListening) return;
  epoll_event ev{};
  ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(fEpoll, EPOLL_CTL_MOD, fListenFd, &ev);
  fListening = on;
}

void THttpFrontStage::Run() {
  std::vector<epoll_event> events(64);
  while (!fQuit) {
    int64_t now = SteadyMs();
    // Accept again once a slot is free and no pause for lack of descriptors is running. Looked
    // at with the clock read just now: a pause that ended since the last wait must not leave the
    // listening socket off with nothing left to wake the wait below.
    if (!fListening && now >= fAcceptPausedUntil && !fBook->Full()) {
      SetListening(true);
      AcceptAll(now);
    }
    int64_t next = INT64_MAX;
    for (const auto& [fd, h] : fHeld) next = std::min(next, h->deadline);
    if (!fListening && fAcceptPausedUntil > now) next = std::min(next, fAcceptPausedUntil);
    const int waitMs = next == INT64_MAX ? -1 : static_cast<int>(std::clamp<int64_t>(next - now, 0, 60000));
    const int n = ::epoll_wait(fEpoll, events.data(), static_cast<int>(events.size()), waitMs);
    now = SteadyMs();
    bool retryRoomy = false;
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
      if (tag == kWakeTag) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(fWakeFd, &count, sizeof count);
        retryRoomy = true;
      } else if (tag == kListenTag) {
        AcceptAll(now);
      } else if (auto it = fHeld.find(static_cast<int>(tag)); it != fHeld.end()) {
        OnHeldEvent(*it->second, events[static_cast<size_t>(i)].events, now);
      }
    }
    if (fQuit) break;
    if (retryRoomy) RetryRoomy();
    Expire(now);
  }
}

void THttpFrontStage::AcceptAll(int64_t now) {
  for (;;) {
    if (fBook->Full()) {
      SetListening(false);  // the rest wait in the listen queue
      return;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(fListenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        fAcceptPausedUntil = now + kAcceptPauseMs;
        SetListening(false);
      }
      return;
    }
    THttpSlot* slot = fBook->Admit(fd, peer.sin_addr.s_addr, now);
    if (slot == nullptr) {  // the address holds its share: closed as it opens
      ::close(fd);
      continue;
    }
    auto h = std::make_unique<THeld>();
    h->slot = slot;
    h->peer = peer;
    h->deadline = now + fLimits.deadlineMs;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;  // told of each arrival; the bytes stay unread
    ev.data.u64 = static_cast<uint64_t>(fd);
    if (::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      fBook->Release(slot);
      ::close(fd);
      continue;
    }
    fHeld[fd] = std::move(h);
  }
}

void THttpFrontStage::OnHeldEvent(THeld& h, uint32_t events, int64_t now) {
  const int fd = h.slot->fd;
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) h.peerDone = true;
  if (h.state == THeld::Draining) {
    Drain(h);
    return;
  }
  if (h.state == THeld::WaitingRoomy) {
    // A client that half-closed after its head still gets its answer; a broken one is dropped.
    if (events & (EPOLLHUP | EPOLLERR)) Drop(fd);
    return;
  }
  std::string& buf = fPeek;
  buf.resize(fLimits.maxHeadBytes);
  const ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Drop(fd);  // the client left, or the connection broke, before its head was whole
    return;
  }
  if (got < 0) return;
  const std::string_view bytes(buf.data(), static_cast<size_t>(got));
  const size_t end = h.finder.Feed(bytes);
  if (end == 0) {
    if (bytes.size() >= fLimits.maxHeadBytes) {
      Refuse(h, 431, now);
    } else if (h.peerDone) {
      Drop(fd);  // half-closed: the head can never be whole
    }
    return;
  }
  const httphead::THeadCost cost = httphead::Examine(bytes.substr(0, end));
  if (cost.bodyLength == httphead::TBodyLength::Malformed) return Refuse(h, 400, now);
  if (cost.bodyLength == httphead::TBodyLength::TooLarge) return Refuse(h, 413, now);
  if (httphead::FitsConnection(cost, fLimits.fastMemory, fLimits.fastShare)) return HandOff(h, THttpRoute::Fast);
  if (!httphead::FitsConnection(cost, fLimits.roomyMemory)) return Refuse(h, 431, now);  // none holds it
  if (fBook->TakeRoomy(h.slot)) return HandOff(h, THttpRoute::Roomy);
  // Every large memory is taken (or this address's share of them): the head waits, unread, until
  // one is free or its deadline passes.
  h.state = THeld::WaitingRoomy;
  epoll_event ev{};
  ev.events = EPOLLET;  // errors and hang-ups only
  ev.data.u64 = static_cast<uint64_t>(fd);
  ::epoll_ctl(fEpoll, EPOLL_CTL_MOD, fd, &ev);
}

void THttpFrontStage::HandOff(THeld& h, THttpRoute route) {
  const int fd = h.slot->fd;
  THttpSlot* slot = h.slot;
  const sockaddr_in peer = h.peer;
  ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, fd, nullptr);
  fHeld.erase(fd);
  // From here the slot is the server's: it may even have ended already when the call returns.
  if (!fHandOff(fd, peer, route)) fBook->Release(slot);
}

void THttpFrontStage::Refuse(THeld& h, unsigned status, int64_t now) {
  const int fd = h.slot->fd;
  const std::string answer = httphead::RefusalAnswer(status, std::time(nullptr));
  // The connection has sent nothing else we need and nothing has been written to it: the whole
  // answer fits its empty send buffer.
  [[maybe_unused]] ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  h.state = THeld::Draining;
  h.deadline = now + kDrainMs;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.u64 = static_cast<uint64_t>(fd);
  ::epoll_ctl(fEpoll, EPOLL_CTL_MOD, fd, &ev);
  Drain(h);
}

void THttpFrontStage::Drain(THeld& h) {
  char sink[16384];
  for (;;) {
    const ssize_t n = ::recv(h.slot->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      h.drained += static_cast<size_t>(n);
      if (h.drained <= kDrainBytes) continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    Drop(h.slot->fd);  // the client has read the answer and closed, or sends on regardless
    return;
  }
}

void THttpFrontStage::Drop(int fd) {
  auto it = fHeld.find(fd);
  if (it == fHeld.end()) return;
  fBook->Release(it->second->slot);
  ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  fHeld.erase(it);
}

void THttpFrontStage::RetryRoomy() {
  // The longest waiting first.
  std::vector<std::pair<int64_t, int>> waiting;
  for (const auto& [fd, h] : fHeld)
    if (h->state == THeld::WaitingRoomy) waiting.emplace_back(h->slot->openedMs, fd);
  std::sort(waiting.begin(), waiting.end());
  for (const auto& [opened, fd] : waiting) {
    THeld& h = *fHeld.at(fd);
    if (fBook->TakeRoomy(h.slot)) HandOff(h, THttpRoute::Roomy);
  }
}

void THttpFrontStage::Expire(int64_t now) {
  std::vector<int> due;
  for (const auto& [fd, h] : fHeld)
    if (h->deadline <= now) due.push_back(fd);
  for (int fd : due) {
    THeld& h = *fHeld.at(fd);
    if (h.state == THeld::WaitingRoomy) Refuse(h, 503, now);  // a whole head that found no memory in time
    else Drop(fd);
  }
}
