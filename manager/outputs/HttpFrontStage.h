#pragma once
// The HTTP output's front stage: one thread that owns the listening socket, admits connections
// within the limits (every slot, and one client address's share of them, counted over this stage
// and both of the library's servers), and holds each new connection until its first head has
// arrived whole. It reads the head without taking it off the socket (MSG_PEEK), so the library
// later reads the same bytes, and then hands the connection to the server whose connection memory
// surely holds that head, or answers it itself: 431 for a head over the limit, 400 or 413 for a
// body length the library would refuse (its own answer would carry its head twice), 503 for a head
// that waited its whole deadline for a large memory. A client that half-closes, or lets the
// deadline pass, before its head is whole is closed at once.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

// Milliseconds on the steady clock.
int64_t SteadyMs();

enum class THttpRoute {
  Fast,   // the small connection memory, kept alive between requests
  Roomy,  // the large one, closed after its answer
};

struct THttpLimits {
  unsigned connections = 256;  // open at once, wherever they are
  unsigned perAddress = 64;    // of those, from one client address
  unsigned roomy = 8;          // on the large memory at once
  unsigned roomyPerAddress = 2;
  size_t maxHeadBytes = 16 * 1024;
  size_t fastMemory = 32 * 1024;
  unsigned fastShare = 2;      // a first head may take this share of the small memory's room
  size_t roomyMemory = 0;      // a head that fits neither gets 431 (none up to maxHeadBytes)
  int64_t deadlineMs = 10000;  // from the accept, for the head to arrive whole
};

// One connection counted against the limits, from its accept to its close.
struct THttpSlot {
  int fd = -1;
  uint32_t address = 0;  // the client's, network order
  int64_t openedMs = 0;
  bool roomy = false;    // holds one of the large memories
  bool started = false;  // a server has taken it from its queue
};

class THttpFrontStage {
 public:
  // Gives `fd`, whose first head waits whole on the socket, to the server of `route`. False when
  // that server refused it; the socket is closed then either way.
  using THandOff = std::function<bool(int fd, const sockaddr_in& peer, THttpRoute route)>;

  // Takes the listening socket (bound, listening, non-blocking) and starts the thread. Throws
  // std::system_error when the thread or its descriptors can't be made; the socket is closed then.
  THttpFrontStage(int listenFd, const THttpLimits& limits, THandOff handOff);
  ~THttpFrontStage();
  THttpFrontStage(const THttpFrontStage&) = delete;
  THttpFrontStage& operator=(const THttpFrontStage&) = delete;

  // Stops accepting: the thread ends; the listening socket and every connection held here are
  // closed. Connections handed on stay counted until their server tells of their end.
  void Stop();

  // From the servers' threads. A server took `fd` from its queue: its slot, or nullptr.
  THttpSlot* Started(int fd);
  // A server is closing the connection of `slot` (before it closes the socket).
  void Closed(THttpSlot* slot);

 private:
  struct THeld;
  class TBook;

  void Run();
  void Wake();
  void AcceptAll(int64_t now);
  void OnHeldEvent(THeld& h, uint32_t events, int64_t now);
  void HandOff(THeld& h, THttpRoute route);
  void Refuse(THeld& h, unsigned status, int64_t now);
  void Drain(THeld& h);
  void Drop(int fd);
  void RetryRoomy();
  void Expire(int64_t now);
  void SetListening(bool on);

  const THttpLimits fLimits;
  const THandOff fHandOff;
  int fListenFd = -1;
  int fEpoll = -1;
  int fWakeFd = -1;
  std::unique_ptr<TBook> fBook;
  // Thread only.
  std::unordered_map<int, std::unique_ptr<THeld>> fHeld;
  std::string fPeek;  // a head as far as it has arrived
  bool fListening = false;
  int64_t fAcceptPausedUntil = 0;
  std::atomic<bool> fQuit{false};
  std::thread fThread;
};
