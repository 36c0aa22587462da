#pragma once
// The magnetic-stripe badge reader on a serial port. No thread, no timer: the owner calls
// TimerProc every 200 ms on the main thread; each call takes the bytes already waiting, cuts them
// into frames, splits a frame into the ISO tracks and raises OnReadedBadge with the card string,
// or OnFailReadBadge for a frame that gives no card.
//
// Framing. Readers end a swipe in many ways (ETX, ETX and a check byte, CR LF, a bare CR or LF,
// a line end after each track, CR and a trailer byte) and some send a check character after each
// track or a third track; the framer needs none of that to be configured. Two swipes are told
// apart by time: all a reader sends for one swipe comes in one burst, and a poll that finds the
// line quiet, or that comes late, ends the burst. HACKING.md ("The badge framer") has the whole
// rule as a table; the code below follows it.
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
// track 3 after a track 2); '?' ends the track. The byte right after a '?' is that track's check
// character whatever its value: a sentinel there starts the next track only when track data or a
// '?' follows it (a '%' after track 2 or 3 always does: no check character of theirs is a '%').
// Other bytes outside a track belong to none.
struct TTrackScan {
  std::string text[3];        // each track's data so far
  int inside = 0;             // track being read (1..3), 0 outside
  int last = 0;               // last track entered
  unsigned ended = 0;         // bit n-1: track n ended with '?'
  bool checkSlot = false;     // the last byte was a track's '?': this one is its check character
  unsigned char pending = 0;  // a sentinel in the check slot: check character or the next track's start
  size_t entered = 0;         // length of the open track's text when it was entered

  void Reset();
  // Feeds one content byte (never STX, ETX or a line end: see Break).
  void Feed(unsigned char b);
  // Whether `b`, fed next, makes the sentinel in the check slot the next track's start.
  bool StartsTrack(unsigned char b) const { return pending != 0 && b != '%' && b != ';' && b != '+'; }
  // Whether `b`, fed next, may be a check character. A '%' may be track 1's only: the check
  // characters of tracks 2 and 3 are digits and ":;<=>?".
  bool MayBeCheck(unsigned char b) const { return checkSlot && (b != '%' || last == 1); }
  // A line end or the frame's end: a sentinel waiting in the check slot was the check character.
  void Break() {
    pending = 0;
    checkSlot = false;
  }
  // The open track lost its end: what it got since it was entered is not read.
  void CutOpenTrack();

 private:
  void Enter(unsigned char sentinel);
};

// The tracks that `track` selects (1..7) as a TTrackScan::ended mask; 0 for any other value.
unsigned SelectedTracks(int track);

// The card string for a frame's content (from its first sentinel on, without STX/ETX):
// the tracks that `track` selects (1..7), joined by TrackSeparator. Any other `track` gives "".
// With `cut` (the line broke the frame off) the track still open at the end is left empty.
std::string BuildCardString(const std::string& content, int track, bool cut = false);
// The same from the tracks a scan has read.
std::string BuildCardString(const TTrackScan& scan, int track);
// Whether a card string is a card: not empty, not SEP alone, not SEP + SEP.
bool IsCardString(const std::string& card);

class TBRU53BadgeReader {
 public:
  // Makes the port object for Start. Tests replace it with a fake.
  using TPortFactory = std::function<std::unique_ptr<TSerialPort>()>;

  static constexpr int MaxFrame = 512;                // content bytes a frame keeps
  static constexpr uint64_t ReopenIntervalMs = 5000;  // after losing the port
  // At 9600 baud a whole swipe takes under 200 ms, the gaps inside it a few milliseconds (a USB
  // adapter may hold bytes back 16 ms, a slow line some more). A poll that brings nothing this
  // long after the poll that brought the last bytes ends the burst.
  static constexpr uint64_t QuietMs = 150;
  // While a burst is open (BurstOpen) the owner polls again this soon, besides its 200 ms: so the
  // quiet after a swipe is seen before the next swipe's bytes come, once they are over
  // QuietMs + 2 * BurstPollMs apart.
  static constexpr uint64_t BurstPollMs = 40;
  // A poll this long after the previous one (the main thread was busy) ends the burst before its
  // bytes are looked at: they may have come any time since.
  static constexpr uint64_t LateMs = 500;
  // A lone sentinel this soon after a frame's end is that frame's trailer.
  static constexpr uint64_t TrailerMs = 1000;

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

  // The framer: one poll that brought these bytes, at TickCountMs(); result as for TimerProc.
  // At most one OnFailReadBadge per call.
  bool ProcessBytes(const char* data, size_t count);
  // Bytes have come and the line has not been quiet since: the owner should poll again within
  // BurstPollMs.
  bool BurstOpen() const { return fInBurst && ser && ser->InstanceActive(); }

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
  bool BeginPoll();
  void Feed(const char* data, size_t count);
  void EndBurst();
  bool InTrailerWindow() const;
  void OpenFrame(unsigned char first, bool trailerSlot);
  void Store(unsigned char b);
  bool HoldsSelectedTracks() const;
  void CloseFrame(bool cut);
  void ProcessFrame(bool cut);
  bool ParseTracks(bool cut);

  int countrx = 0;
  unsigned char BufferRx[MaxFrame + 4] = {};
  int ftrack = 0;
  std::string fTessera;
  std::string fComName;
  bool fEnabled = false;
  std::unique_ptr<TSerialPort> ser;
  bool inTimer = false;

  // The open frame.
  TTrackScan fScan;       // its tracks, as far as stored
  bool fLineEnd = false;  // its last byte was a line end
  bool fTrailer = false;  // it holds one sentinel that may be the trailer of the frame before
  bool fCapped = false;   // it lost bytes past MaxFrame
  // The burst.
  bool fInBurst = false;   // bytes came, and no quiet or late poll since
  bool fAfterEnd = false;  // a frame ended in this burst: what follows is its trailer, unless a swipe starts
  bool fEnded = false;     // some frame has ended, at fLastEndTick
  uint64_t fLastEndTick = 0;
  uint64_t fLastByteTick = 0;  // the poll that last brought bytes
  // The polls.
  bool fPolled = false;
  uint64_t fLastPollTick = 0;  // this poll, once it has begun
  uint64_t fPrevPollTick = 0;  // the poll before: the last time the line was seen
  bool fFailRaised = false;    // OnFailReadBadge was raised in this poll
  bool fResult = false;        // this poll's result so far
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
