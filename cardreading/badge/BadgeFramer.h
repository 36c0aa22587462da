#pragma once
// Cuts what a badge reader sends into swipes, from the bytes and the time each piece arrived.
//
// Readers end a swipe in many ways (ETX, ETX and a check byte, CR LF, a bare CR or LF, a line end
// after each track, CR and a trailer byte) and some send a check character after each track or a
// third track; the framer needs none of that to be configured. Two swipes are told apart by time:
// all a reader sends for one swipe comes in one burst, and once the line has been quiet for
// QuietMs after the burst's last byte the burst is over. The times are those at which the bytes
// came off the line, so what the program was doing meanwhile changes nothing. HACKING.md ("The
// badge framer") has the whole rule as a table; the code follows it.
//
// No I/O and no clock of its own: the owner feeds the pieces with their times and says how late
// it is now. Not thread-safe: one owner.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "badge/StatiDispo.h"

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

// One swipe, framed: a card string, or a failed read.
struct TBadgeRead {
  bool card = false;    // false: a failed read ("errore in lettura")
  std::string tessera;  // the card string (for a failed read, whatever the tracks gave)
  uint64_t tick = 0;    // when its last byte came off the line (TickCountMs)
};

class TBadgeFramer {
 public:
  static constexpr int MaxFrame = 512;  // content bytes a frame keeps
  // At 9600 baud a whole swipe takes under 200 ms and the gaps inside it a few milliseconds (a USB
  // adapter may hold bytes back 16 ms, a slow line some more); no hand swipes two cards this
  // close. A line quiet this long after a byte ends the burst.
  static constexpr uint64_t QuietMs = 150;
  // A lone sentinel this soon after a frame's end is that frame's trailer.
  static constexpr uint64_t TrailerMs = 1000;

  // Which tracks make the card string (TBRU53BadgeReader::Track).
  int Track() const { return ftrack; }
  void SetTrack(int value) { ftrack = value; }
  // The owner's word on a card string the tracks gave: one it refuses is a failed read. Unset:
  // every card string is a card.
  std::function<bool(const std::string& card)> AcceptCard;

  // Bytes that came off the line at `tick`. A gap of QuietMs or more since the last byte first
  // ends the burst before, unless the bytes are `held`: they may have waited unseen since the
  // bytes before (the line's own reader was full), so no quiet is known between them. Pieces come
  // in the order they arrived; a tick earlier than the last counts as the last.
  void Feed(const char* data, size_t count, uint64_t tick, bool held = false);
  // The line has said nothing more up to `now`: once QuietMs have passed since the last byte the
  // burst is over, and a frame still open closes (its open track cut unless a line end came last).
  void Settle(uint64_t now);
  // The line went at `at` (a reader pulled out). It said nothing between its last byte and then,
  // so a swipe the quiet had ended by then is read; the frame still open then, which the loss
  // broke off, is dropped without a word, and the burst ends. Reads already framed stay.
  void LineLost(uint64_t at);
  // Everything forgotten: framed reads, the open frame, the burst, the trailer window.
  void Reset();

  // The framed swipes, oldest first, for the owner to hand on and pop.
  std::deque<TBadgeRead>& Reads() { return fReads; }

 private:
  void EndBurst();
  void OpenFrame(unsigned char first, bool trailerSlot);
  void Store(unsigned char b);
  bool LineEndCloses() const;
  void CloseFrame(bool cut);
  void ProcessFrame(bool cut);

  int ftrack = 0;
  int countrx = 0;  // bytes in BufferRx; 0: no frame open
  unsigned char BufferRx[MaxFrame + 4] = {};

  // The open frame.
  TTrackScan fScan;       // its tracks, as far as stored
  bool fLineEnd = false;  // its last byte was a line end
  bool fTrailer = false;  // it holds one sentinel that may be the trailer of the frame before
  bool fCapped = false;   // it lost bytes past MaxFrame
  // The burst.
  bool fInBurst = false;
  bool fAfterEnd = false;    // a frame ended in this burst: what follows is its own, unless a swipe starts
  bool fFailRaised = false;  // this burst already gave a failed read
  uint64_t fTick = 0;        // when the byte being looked at came
  uint64_t fLastByteTick = 0;
  bool fEnded = false;  // some frame has ended, at fLastEndTick
  uint64_t fLastEndTick = 0;

  std::deque<TBadgeRead> fReads;
};
