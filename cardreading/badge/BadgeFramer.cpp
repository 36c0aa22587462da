#include "badge/BadgeFramer.h"

namespace {

constexpr unsigned char STX = 2;
constexpr unsigned char ETX = 3;
constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

bool IsSentinel(unsigned char b) { return b == '%' || b == ';' || b == '+'; }
bool IsLineEnd(unsigned char b) { return b == CR || b == LF; }

}  // namespace

void TTrackScan::Reset() {
  for (std::string& t : text) t.clear();
  inside = 0;
  last = 0;
  ended = 0;
  checkSlot = false;
  pending = 0;
  entered = 0;
}

void TTrackScan::Enter(unsigned char sentinel) {
  inside = sentinel == '%' ? 1 : sentinel == '+' ? 3 : last == 2 ? 3 : 2;
  last = inside;
  entered = text[inside - 1].size();  // a track entered again goes on
}

void TTrackScan::Feed(unsigned char b) {
  if (pending != 0) {
    const unsigned char sentinel = pending;
    pending = 0;
    // Track data or '?' after it: it started the next track. Otherwise it was the check
    // character, and `b` is looked at below, outside a track.
    if (!IsSentinel(b)) Enter(sentinel);
  } else if (checkSlot) {
    const bool check = MayBeCheck(b);
    checkSlot = false;
    if (check) {
      if (IsSentinel(b)) pending = b;  // the next byte tells
      return;
    }
  }
  if (inside == 0) {
    if (IsSentinel(b)) Enter(b);
    return;  // any other byte outside a track belongs to none
  }
  if (b == '?') {
    ended |= 1u << (inside - 1);
    inside = 0;
    checkSlot = true;
    return;
  }
  text[inside - 1].push_back(static_cast<char>(b));
}

void TTrackScan::CutOpenTrack() {
  if (inside == 0) return;
  text[inside - 1].resize(entered);
  inside = 0;
}

unsigned SelectedTracks(int track) {
  static constexpr unsigned kMasks[8] = {0, 1, 2, 4, 1 | 2, 2 | 4, 1 | 4, 1 | 2 | 4};
  return track >= 1 && track <= 7 ? kMasks[track] : 0;
}

std::string BuildCardString(const std::string& content, int track, bool cut) {
  TTrackScan scan;
  for (unsigned char b : content) scan.Feed(b);
  scan.Break();
  // A track the line broke off is not read: half a name or code is worse than none.
  if (cut) scan.CutOpenTrack();
  return BuildCardString(scan, track);
}

std::string BuildCardString(const TTrackScan& scan, int track) {
  const std::string(&tracks)[3] = scan.text;
  const std::string sep(1, TrackSeparator);
  switch (track) {
    case 1:
      return tracks[0];
    case 2:
      return tracks[1];
    case 3:
      return tracks[2];
    case 4:
      return tracks[0] + sep + tracks[1];
    case 5:
      return tracks[1] + sep + tracks[2];
    case 6:
      return tracks[0] + sep + tracks[2];
    case 7:
      return tracks[0] + sep + tracks[1] + sep + tracks[2];
    default:
      return std::string();
  }
}

bool IsCardString(const std::string& card) {
  const std::string sep(1, TrackSeparator);
  return !card.empty() && card != sep && card != sep + sep;
}

// ---------------------------------------------------------------- the framer
// The rule is the table "The badge framer" in HACKING.md.

void TBadgeFramer::Reset() {
  countrx = 0;
  fScan.Reset();
  fLineEnd = false;
  fTrailer = false;
  fCapped = false;
  fInBurst = false;
  fAfterEnd = false;
  fFailRaised = false;
  fTick = 0;
  fLastByteTick = 0;
  fEnded = false;
  fLastEndTick = 0;
  fReads.clear();
}

void TBadgeFramer::Settle(uint64_t now) {
  if (fInBurst && now >= fLastByteTick + QuietMs) EndBurst();  // the reader has said all it had to say
}

void TBadgeFramer::LineLost(uint64_t at) {
  Settle(at);
  countrx = 0;  // a frame the loss broke off is worthless
  fInBurst = false;
  fAfterEnd = false;
}

void TBadgeFramer::EndBurst() {
  fInBurst = false;
  fAfterEnd = false;
  fTick = fLastByteTick;
  if (countrx > 0) CloseFrame(!fLineEnd);
}

void TBadgeFramer::Feed(const char* data, size_t count, uint64_t tick, bool held) {
  if (count == 0) return;
  if (tick < fLastByteTick) tick = fLastByteTick;
  if (!held) Settle(tick);  // the quiet before these bytes ends the burst before
  if (!fInBurst) {
    fInBurst = true;
    fFailRaised = false;
  }
  fTick = tick;
  fLastByteTick = tick;
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (countrx > 0) {
      if (b == ETX) {
        fScan.Break();
        fAfterEnd = true;
        CloseFrame(false);
        continue;
      }
      if (IsLineEnd(b)) {
        // Never stored. It ends the swipe once the frame holds the last track it can get; before
        // that it stood between two tracks, or the swipe lacks a track and the next bytes or the
        // quiet tell.
        fScan.Break();
        if (LineEndCloses()) {
          fAfterEnd = true;
          CloseFrame(false);
        } else {
          fLineEnd = true;
        }
        continue;
      }
      if (b != STX && fScan.pending == '%' && fScan.StartsTrack(b)) {
        // A '%' right after a track's end, and track data after it: the next swipe began at the
        // '%', which is taken back from this frame.
        fScan.pending = 0;
        --countrx;
        CloseFrame(false);
        OpenFrame('%', false);
        Store(b);
        continue;
      }
      // Only a new swipe begins with STX, or with a '%' once the frame holds anything; right after
      // track 1's '?' a '%' may be its check character, and the next byte tells.
      if (b != STX && !(b == '%' && countrx > 1 && (fCapped || !fScan.MayBeCheck(b)))) {
        fLineEnd = false;
        Store(b);
        continue;
      }
      CloseFrame(!fLineEnd);
    }
    // No frame open.
    const bool inTrailerWindow = fEnded && tick < fLastEndTick + TrailerMs;
    if (b == STX) {
      fAfterEnd = false;
      OpenFrame(STX, false);
    } else if (b == '%') {
      const bool trailerSlot = fAfterEnd || inTrailerWindow;
      fAfterEnd = false;
      OpenFrame('%', trailerSlot);
    } else if ((b == ';' || b == '+') && !fAfterEnd) {
      OpenFrame(b, inTrailerWindow);
    }
    // Anything else is dropped: line ends, check bytes, noise, and after a frame's end in the same
    // burst the rest of that swipe (a third track, a trailer).
  }
}

void TBadgeFramer::OpenFrame(unsigned char first, bool trailerSlot) {
  BufferRx[0] = STX;
  countrx = 1;
  fScan.Reset();
  fLineEnd = false;
  fCapped = false;
  if (first != STX) Store(first);
  fTrailer = trailerSlot && first != STX;
}

void TBadgeFramer::Store(unsigned char b) {
  fTrailer = false;
  if (countrx > MaxFrame) {
    fCapped = true;  // a frame keeps MaxFrame content bytes; the track they cut is not read
    return;
  }
  BufferRx[countrx++] = b;
  fScan.Feed(b);
}

bool TBadgeFramer::LineEndCloses() const {
  // Readers send the tracks in their order: once the last track the card string takes has ended,
  // no track it wants can follow (a track 2 read alone is out at its line end).
  const unsigned wanted = SelectedTracks(ftrack);
  if (wanted == 0) return true;  // no track is wanted: nothing to wait for
  for (unsigned bit = 4; bit != 0; bit >>= 1)
    if (wanted & bit) return (fScan.ended & bit) != 0;
  return false;
}

void TBadgeFramer::CloseFrame(bool cut) {
  const bool trailer = fTrailer;
  fLineEnd = false;
  fTrailer = false;
  BufferRx[countrx] = ETX;
  if (trailer) {
    countrx = 0;  // the check byte or trailer of the frame before: no swipe, no word
    return;
  }
  ProcessFrame(cut);
}

void TBadgeFramer::ProcessFrame(bool cut) {
  const bool sentinel = countrx > 1 && (BufferRx[1] == '%' || BufferRx[1] == ';' || BufferRx[1] == '+');
  countrx = 0;
  if (!sentinel) return;  // STX and no track: nothing happens
  fEnded = true;
  fLastEndTick = fTick;
  fScan.Break();
  if (cut || fCapped) fScan.CutOpenTrack();
  TBadgeRead read;
  read.tessera = BuildCardString(fScan, ftrack);
  read.tick = fTick;
  read.card = IsCardString(read.tessera) && (!AcceptCard || AcceptCard(read.tessera));
  if (!read.card) {
    if (fFailRaised) return;  // one failed read a burst, however much noise it brought
    fFailRaised = true;
  }
  fReads.push_back(std::move(read));
}
