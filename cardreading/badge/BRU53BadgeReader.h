#pragma once
// The magnetic-stripe badge reader on a serial port. A thread of its own (TBadgeLineReader) takes
// the bytes off the port as they arrive, each piece with its time; the owner calls TimerProc
// every 200 ms on the main thread, and each call frames what came since by those times
// (TBadgeFramer: a swipe ends after a quiet of the line, whatever the main thread was doing),
// splits each swipe into the ISO tracks and hands the swipes on one by one, in the order they
// were made: OnReadedBadge with the card string, or OnFailReadBadge for a swipe that gives no card.
// Events are raised on the owner's thread, inside TimerProc, only.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "badge/BadgeFramer.h"
#include "badge/BadgeLineReader.h"
#include "badge/SerialPort.h"
#include "badge/SerialPorts.h"
#include "badge/StatiDispo.h"

class TBRU53BadgeReader;

// A valid swipe and its card string (8-bit).
using TOnCardReaded = std::function<void(TBRU53BadgeReader* Sender, const std::string& Card)>;
// A frame whose tracks give no card.
using TOnBadgeNotify = std::function<void(TBRU53BadgeReader* Sender)>;

// Port failures (open, configure, receive). The message is 8-bit text for the user.
class EBadgeReaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TBRU53BadgeReader {
 public:
  // Makes the port object for Start. Tests replace it with a fake.
  using TPortFactory = std::function<std::unique_ptr<TSerialPort>()>;

  static constexpr uint64_t TrailerMs = TBadgeFramer::TrailerMs;
  static constexpr uint64_t ReopenIntervalMs = 5000;  // after losing the port

  TBRU53BadgeReader();
  ~TBRU53BadgeReader();
  TBRU53BadgeReader(const TBRU53BadgeReader&) = delete;
  TBRU53BadgeReader& operator=(const TBRU53BadgeReader&) = delete;

  // Opens DevDir() + "/" + Com(), discards whatever the line received before (a card swiped while
  // nobody was reading is never handed on) and starts taking the bytes off it. Forgets every swipe
  // not yet handed on. Throws EBadgeReaderError ("Lettore banda magnetica: " + the port's text
  // when it can't be opened, the port's text alone when it can't be configured); the port is then
  // closed, Active() false, and the reader tries to open it again every ReopenIntervalMs (an
  // unplugged reader is taken as soon as it is back).
  void Start();
  // Stops taking bytes, closes the port and ends the tries to reopen it. Track, LastTessera and
  // the handlers stay.
  void Stop();

  // One poll: frames what the line brought since the last one, with the times it came, and hands
  // on every swipe that is whole, in order. True exactly when the last swipe handed on raised
  // OnReadedBadge. Throws EBadgeReaderError when the line was lost (after the swipes read before
  // it were handed on), and passes on whatever an event handler throws; the swipes after that one
  // wait for the next poll. Returns false at once inside a nested call.
  bool TimerProc();

  // The device name below DevDir() ("ttyUSB0", "serial/by-id/...", "pts/3"). Setting it on an
  // active reader reopens the port (and may throw as Start does); on a reader that is waiting
  // for its port, the next try uses the new name.
  const std::string& Com() const { return fComName; }
  void SetCom(const std::string& name);
  bool Active() const { return fEnabled; }
  void SetActive(bool value);
  TStatiDispo Status() const;
  int Track() const { return fFramer.Track(); }
  void SetTrack(int value) { fFramer.SetTrack(value); }
  const std::string& LastTessera() const { return fTessera; }
  // While OnReadedBadge or OnFailReadBadge runs: when the swipe being handed on came off the line
  // (its last byte, TickCountMs). 0 outside them.
  uint64_t SwipeTick() const { return fSwipeTick; }
  // Why the port is not open while the reader wants it (a failed open, or the line lost), as a
  // text for the user; empty while the port is open or the reader is stopped.
  const std::string& PortError() const { return fPortError; }

  TOnCardReaded OnReadedBadge;
  TOnBadgeNotify OnFailReadBadge;
  // The owner's word on a card string: one it refuses (a fiscal code whose check character is
  // wrong) is a failed read, counted as any other (one a burst at most). Unset: all are cards.
  void SetAcceptCard(std::function<bool(const std::string& card)> accept) { fFramer.AcceptCard = std::move(accept); }

  // Bytes as the line's own reader hands them over, with the tick they came at; framed at the
  // next TimerProc. For tests and benchmarks that play a line; main thread only.
  void Receive(const char* data, size_t count, uint64_t tick) { fArrived.push_back({tick, std::string(data, count)}); }
  // The line hung up at `tick`, after the bytes received before, as the line's own reader tells
  // it: the next TimerProc handles it as a reader pulled out.
  void ReceiveHangUp(uint64_t tick, int error = SerialErrReadFailed) {
    fArrivedLoss.lost = error;
    fArrivedLoss.lostTick = tick;
  }

  // Where Com() is looked up; "/dev" unless a test changes it.
  const std::string& DevDir() const { return fDevDir; }
  void SetDevDir(const std::string& dir) { fDevDir = dir; }
  void SetPortFactory(TPortFactory factory) { fPortFactory = std::move(factory); }

 private:
  std::string OpenPort();
  bool OpenAndConfigure(std::string& error);
  void ClosePort();
  bool ReadPort();
  // Frames what the line's reader took off the port; false when the line was not watched up to
  // `now` (the reader was full), so no quiet up to then is known.
  bool TakeLine(uint64_t now);
  void FeedLine(const std::vector<TBadgeChunk>& chunks);
  // The line went (hang-up or read error): the port is closed, reported once and reopened later.
  void LoseLine(const TLineNews& news, uint64_t now);
  bool TryReopen(uint64_t now);
  bool HandOn();

  std::string fTessera;
  std::string fComName;
  bool fEnabled = false;
  std::unique_ptr<TSerialPort> ser;
  std::unique_ptr<TBadgeLineReader> fLine;  // takes the bytes off `ser` while it is open
  bool inTimer = false;

  TBadgeFramer fFramer;
  std::vector<TBadgeChunk> fArrived;  // handed over by Receive
  TLineNews fArrivedLoss;             // and by ReceiveHangUp
  uint64_t fSwipeTick = 0;

  std::string fDevDir = "/dev";
  TPortFactory fPortFactory;
  // The port is wanted but not open (a failed Start, or the line lost): it is opened again at
  // most every ReopenIntervalMs.
  bool fRetry = false;
  uint64_t fLastReopenTry = 0;
  std::string fPortError;
  std::string fPendingError;  // a loss not yet reported (a handler threw first)
};
