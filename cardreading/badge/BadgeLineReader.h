#pragma once
// Takes the badge reader's bytes off the serial port as they arrive, on a thread of its own, and
// keeps each piece with the time it came (TickCountMs). The main thread takes the pieces at its
// poll and frames them by those times, so a swipe made while it is busy keeps its own time.
//
// The thread waits in poll() on the port and on an eventfd that wakes it to stop; it never writes
// to the port and never closes it. Stopping never hangs: the port is non-blocking, and a line that
// hangs up (a USB reader pulled out: POLLHUP, POLLERR, a read that fails) ends the thread, the
// error and the time it was seen kept for the owner.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "badge/SerialPort.h"

// Bytes read off the line at once, and when.
struct TBadgeChunk {
  uint64_t tick = 0;
  std::string bytes;
  // They waited in the port while the reader was full: the line was not watched before them, so
  // the time since the piece before is no quiet.
  bool held = false;
};

// What a Take tells besides the pieces.
struct TLineNews {
  // The port's error that ended the reading (a hang-up), SerialOk while it goes on; given once.
  int lost = SerialOk;
  // When the reader saw the line go: nothing came between the last piece and then.
  uint64_t lostTick = 0;
  // The reader is full and has not looked at the port since its last piece: bytes may be waiting
  // there, so the line's quiet since then is not known.
  bool blind = false;
};

class TBadgeLineReader {
 public:
  // What the thread keeps for the owner at most; past it, it leaves the bytes in the port (whose
  // own buffer then holds the writer back) until the owner takes some.
  static constexpr size_t MaxPendingBytes = 1u << 20;

  // `port` must be open, and outlive the reader (or its Stop).
  explicit TBadgeLineReader(TSerialPort& port);
  ~TBadgeLineReader();
  TBadgeLineReader(const TBadgeLineReader&) = delete;
  TBadgeLineReader& operator=(const TBadgeLineReader&) = delete;

  // Starts the thread. Throws std::system_error when the wake-up or the thread can't be made.
  void Start();
  // Wakes the thread and waits for it to end. What it read and nobody took stays for Take.
  void Stop();

  // Appends the pieces read since the last call, oldest first.
  TLineNews Take(std::vector<TBadgeChunk>& out);

 private:
  void Run();
  void Wake();
  // One read of the port, from `tick` on; false once the line is gone.
  bool Read(uint64_t tick, short events, bool held);

  TSerialPort& fPort;
  int fWake = -1;  // eventfd
  std::thread fThread;

  std::mutex fLock;  // guards what follows
  std::vector<TBadgeChunk> fChunks;
  size_t fPendingBytes = 0;
  bool fStop = false;
  bool fBlind = false;  // full, the port not looked at since the piece at fBlindTick
  uint64_t fBlindTick = 0;
  int fLost = SerialOk;
  uint64_t fLostTick = 0;
};
