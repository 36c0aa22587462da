#pragma once
// The magnetic-stripe badge reader on a serial port. No thread, no timer: the owner calls
// TimerProc every 200 ms on the main thread; each call takes the bytes already waiting, cuts them
// into frames, splits a frame into the ISO tracks and raises OnReadedBadge with the card string,
// or OnFailReadBadge for a frame that gives no card.
//
// Framing. Readers end a swipe in many ways (ETX, ETX and a check byte, CR LF, a bare CR or LF,
// a line end after each track, CR and a trailer byte); the framer needs none of them to be
// configured. A frame opens at STX or at a track sentinel ('%', ';', '+') and closes at
//  - ETX;
//  - a line end (CR or LF), as soon as the frame holds every track that Track() selects (each
//    ended by '?'). A line end before that (between the tracks of one swipe) is dropped, and what
//    follows decides: more of the swipe, or the start of the next one;
//  - the start of the next swipe: STX, or '%' once the frame holds anything (no track's data
//    holds a '%', and track 1 comes first on the card);
//  - a second of silence on the line: the line left the swipe unfinished (a lost ETX or CR, a
//    reader that sent half a swipe). A track cut before its '?' is not read, so a cut frame gives
//    a card only from whole tracks, or else OnFailReadBadge.
// A lone sentinel right after a frame's end, with nothing after it, is that frame's check byte or
// trailer and is dropped. So swipes that queue up while the main thread is busy and arrive in one
// poll still come out one by one, and a broken line never glues two swipes together.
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

// Follows the tracks through a frame's content: '%' enters track 1, '+' track 3, ';' track 2 (or
// track 3 after a track 2); '?' ends the track. Other bytes outside a track (check characters)
// belong to none.
struct TTrackScan {
  int inside = 0;      // track being read (1..3), 0 outside
  int last = 0;        // last track entered
  unsigned ended = 0;  // bit n-1: track n ended with '?'
  // Feeds one byte; the track whose data it is (1..3), or 0 for a sentinel or a byte outside.
  int Feed(unsigned char b);
};

// The tracks that `track` selects (1..7) as a TTrackScan::ended mask; 0 for any other value.
unsigned SelectedTracks(int track);

// The card string for a frame's content (from its first sentinel on, without STX/ETX):
// the tracks that `track` selects (1..7), joined by TrackSeparator. Any other `track` gives "".
// With `cut` (the line broke the frame off) the track still open at the end is left empty.
std::string BuildCardString(const std::string& content, int track, bool cut = false);
// Whether a card string is a card: not empty, not SEP alone, not SEP + SEP.
bool IsCardString(const std::string& card);

class TBRU53BadgeReader {
 public:
  // Makes the port object for Start. Tests replace it with a fake.
  using TPortFactory = std::function<std::unique_ptr<TSerialPort>()>;

  static constexpr int MaxFrame = 512;                // content bytes a frame keeps
  static constexpr uint64_t ReopenIntervalMs = 5000;  // after losing the port
  // Silence that closes an unfinished frame. At 9600 baud a whole swipe takes well under 200 ms.
  static constexpr uint64_t SilenceMs = 1000;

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

  // The framer: feeds one poll's bytes; result as for TimerProc. A poll that brings nothing
  // closes an open frame once the line has been silent for SilenceMs (TickCountMs).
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
  void OpenFrame(unsigned char first, bool trailerSlot);
  void Store(unsigned char b);
  bool HoldsSelectedTracks() const;
  bool CloseOnSilence();
  bool CloseFrame(bool cut);
  bool ProcessFrame(bool cut);
  bool ParseTracks(const std::string& content, bool cut);

  int countrx = 0;
  unsigned char BufferRx[MaxFrame + 4] = {};
  int ftrack = 0;
  std::string fTessera;
  std::string fComName;
  bool fEnabled = false;
  std::unique_ptr<TSerialPort> ser;
  bool inTimer = false;

  TTrackScan fScan;            // the open frame's tracks, as far as stored
  bool fLineEnd = false;       // the open frame's last byte was a line end
  bool fTrailer = false;       // the open frame is a lone sentinel right after a frame's end
  bool fAfterEnd = false;      // idle since a frame's end: the next byte may be its trailer
  uint64_t fLastByteTick = 0;  // when bytes last came
  std::string fCarry;          // bytes after a frame whose handler threw, framed at the next poll

  std::string fDevDir = "/dev";
  TPortFactory fPortFactory;
  // The port is wanted but not open (a failed Start, or the line lost): it is opened again at
  // most every ReopenIntervalMs.
  bool fRetry = false;
  uint64_t fLastReopenTry = 0;
  std::string fPortError;
  std::string fPendingError;  // a loss not yet reported (a handler threw first)
};
