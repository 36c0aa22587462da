#pragma once
// The magnetic-stripe badge reader on a serial port. No thread, no timer: the owner calls
// TimerProc every 200 ms on the main thread; each call takes the bytes already waiting, cuts them
// into frames, splits a frame into the ISO tracks and raises OnReadedBadge with the card string,
// or OnFailReadBadge for a frame that gives no card.
//
// Framing. A frame opens at STX or at a track sentinel ('%', ';', '+') and closes at
//  - ETX;
//  - CR LF (the two may arrive in different polls);
//  - a CR followed by STX or '%': a swipe never holds a second track 1, so that byte begins the
//    next swipe (readers that end a swipe with a bare CR);
//  - a CR after which nothing more arrives before the next poll.
// Any other CR (between the tracks of one swipe) is dropped and the frame goes on. So swipes that
// queue up while the main thread is busy and arrive in one poll still come out one by one.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "badge/SerialPort.h"
#include "badge/SerialPorts.h"
#include "badge/StatiDispo.h"

class TBRU53BadgeReader;

// A valid swipe and its card string (8-bit).
using TOnCardReaded = std::function<void(TBRU53BadgeReader* Sender, const std::string& Card)>;
// A frame whose tracks give no card.
using TOnBadgeNotify = std::function<void(TBRU53BadgeReader* Sender)>;
// Reader protocol error. Kept for the owner to wire; this reader never raises it.
using TOnBruError =
    std::function<void(TBRU53BadgeReader* Sender, uint8_t command, uint8_t errorcode, const std::string& msg)>;

// Port failures (open, configure, receive). The message is 8-bit text for the user.
class EBadgeReaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The card string for a frame's content (from its first sentinel on, without STX/ETX):
// the tracks that `track` selects (1..7), joined by TrackSeparator. Any other `track` gives "".
std::string BuildCardString(const std::string& content, int track);
// Whether a card string is a card: not empty, not SEP alone, not SEP + SEP.
bool IsCardString(const std::string& card);

class TBRU53BadgeReader {
 public:
  // Makes the port object for Start. Tests replace it with a fake.
  using TPortFactory = std::function<std::unique_ptr<TSerialPort>()>;

  static constexpr int MaxFrame = 512;                // content bytes a frame keeps
  static constexpr uint64_t ReopenIntervalMs = 5000;  // after losing the port

  TBRU53BadgeReader();
  ~TBRU53BadgeReader();
  TBRU53BadgeReader(const TBRU53BadgeReader&) = delete;
  TBRU53BadgeReader& operator=(const TBRU53BadgeReader&) = delete;

  // Opens DevDir() + "/" + Com() and discards whatever the line received before: a card swiped
  // while nobody was reading is never handed on. Throws EBadgeReaderError ("Lettore banda
  // magnetica: " + the port's text when it can't be opened, the port's text alone when it can't
  // be configured); the port is then closed, Active() false, and the reader tries to open it
  // again every ReopenIntervalMs (an unplugged reader is taken as soon as it is back).
  void Start();
  // Closes the port and ends the tries to reopen it. Track, LastTessera and the handlers stay.
  void Stop();

  // One poll. True exactly when the last frame that ended in this poll raised OnReadedBadge.
  // Throws EBadgeReaderError on a receive error (after this poll's bytes were framed), and
  // passes on whatever an event handler throws; the bytes after that frame are kept for the next
  // poll. Returns false at once inside a nested call.
  bool TimerProc();

  // The device name below DevDir() ("ttyUSB0", "serial/by-id/...", "pts/3"). Setting it on an
  // active reader reopens the port (and may throw as Start does); on a reader that is waiting
  // for its port, the next try uses the new name.
  const std::string& Com() const { return fComName; }
  void SetCom(const std::string& name);
  bool Active() const { return fEnabled; }
  void SetActive(bool value);
  TStatiDispo Status() const;
  int Track() const { return ftrack; }
  void SetTrack(int value) { ftrack = value; }
  const std::string& LastTessera() const { return fTessera; }
  // Why the port is not open while the reader wants it (a failed open, or the line lost), as a
  // text for the user; empty while the port is open or the reader is stopped.
  const std::string& PortError() const { return fPortError; }

  TOnCardReaded OnReadedBadge;
  TOnBadgeNotify OnFailReadBadge;
  TOnBruError OnError;

  // The framer: feeds one poll's bytes; result as for TimerProc.
  bool ProcessBytes(const char* data, size_t count);

  // Where Com() is looked up; "/dev" unless a test changes it.
  const std::string& DevDir() const { return fDevDir; }
  void SetDevDir(const std::string& dir) { fDevDir = dir; }
  void SetPortFactory(TPortFactory factory) { fPortFactory = std::move(factory); }

 private:
  std::string OpenPort();
  bool OpenAndConfigure(std::string& error);
  void ClosePort();
  bool ReadPort();
  bool TryReopen();
  void ResetFramer();
  bool CloseFrame();
  bool ProcessFrame();
  bool ParseTracks(const std::string& content);

  int countrx = 0;
  unsigned char BufferRx[MaxFrame + 4] = {};
  int ftrack = 0;
  std::string fTessera;
  std::string fComName;
  bool fEnabled = false;
  std::unique_ptr<TSerialPort> ser;
  bool inTimer = false;

  bool fAfterCr = false;  // the last byte of the open frame was a CR (see Framing)
  std::string fCarry;     // bytes after a frame whose handler threw, framed at the next poll

  std::string fDevDir = "/dev";
  TPortFactory fPortFactory;
  // The port is wanted but not open (a failed Start, or the line lost): it is opened again at
  // most every ReopenIntervalMs.
  bool fRetry = false;
  uint64_t fLastReopenTry = 0;
  std::string fPortError;
  std::string fPendingError;  // a loss not yet reported (a handler threw first)
};
