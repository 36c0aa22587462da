#include "badge/BRU53BadgeReader.h"

#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

constexpr unsigned char STX = 2;
constexpr unsigned char ETX = 3;
constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

bool IsSentinel(unsigned char b) { return b == '%' || b == ';' || b == '+'; }
bool IsLineEnd(unsigned char b) { return b == CR || b == LF; }

// A device name must stay below the device folder: no absolute path, no "..".
bool IsSafeDeviceName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

const char* const ConnectPrefix = "Lettore banda magnetica: ";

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

TBRU53BadgeReader::TBRU53BadgeReader() : fPortFactory([] { return std::make_unique<TTermiosSerial>(); }) {}

TBRU53BadgeReader::~TBRU53BadgeReader() { Stop(); }

void TBRU53BadgeReader::ClosePort() { ser.reset(); }

void TBRU53BadgeReader::Stop() {
  fEnabled = false;
  fRetry = false;
  fPortError.clear();
  fPendingError.clear();
  ClosePort();
}

void TBRU53BadgeReader::ResetFramer() {
  countrx = 0;
  fScan.Reset();
  fLineEnd = false;
  fTrailer = false;
  fCapped = false;
  fInBurst = false;
  fAfterEnd = false;
  fEnded = false;
  fPolled = false;
  fFailRaised = false;
  fResult = false;
  fCarry.clear();
}

bool TBRU53BadgeReader::OpenAndConfigure(std::string& error) {
  ser = fPortFactory();
  try {
    error = OpenPort();
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = SerialErrorDesc(SerialErrWrongParam);
  }
  if (!error.empty()) {
    ClosePort();
    return false;
  }
  return true;
}

void TBRU53BadgeReader::Start() {
  Stop();
  ResetFramer();
  fTessera.clear();
  inTimer = false;
  std::string error;
  if (!OpenAndConfigure(error)) {
    // Not there (yet): keep trying, as for a reader pulled out while reading.
    fRetry = true;
    fLastReopenTry = TickCountMs();
    fPortError = error;
    throw EBadgeReaderError(error);
  }
  fEnabled = true;
}

std::string TBRU53BadgeReader::OpenPort() {
  if (!IsSafeDeviceName(fComName)) return ConnectPrefix + SerialErrorDesc(SerialErrWrongParam);
  ser->Connect(fDevDir + "/" + fComName);
  if (ser->LastError() != SerialOk) return ConnectPrefix + ser->LastErrorDesc();
  ser->Config(9600, 8, 'N', 1, false, false);
  if (ser->LastError() != SerialOk) return ser->LastErrorDesc();
  // What reached the line before we read it (swiped while suspended, while the port was closed
  // or gone) is stale: a card handed on now would be stamped as new.
  ser->DiscardInput();
  if (ser->LastError() != SerialOk) return ser->LastErrorDesc();
  return std::string();
}

void TBRU53BadgeReader::SetCom(const std::string& name) {
  bool wasEnabled = fEnabled;
  bool wasWaiting = fRetry && !fEnabled;
  std::string waitingError = fPortError;
  Stop();
  fComName = name;
  if (wasEnabled) {
    Start();
  } else if (wasWaiting) {
    fRetry = true;
    fLastReopenTry = 0;  // the new name is tried at the next poll
    fPortError = waitingError;
  }
}

void TBRU53BadgeReader::SetActive(bool value) {
  if (value) Start();
  else Stop();
}

TStatiDispo TBRU53BadgeReader::Status() const {
  if (!ser) return sdTimeout;
  return ser->InstanceActive() ? sdAttivo : sdStart;
}

bool TBRU53BadgeReader::TimerProc() {
  if (inTimer) return false;
  inTimer = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inTimer};
  return ReadPort();
}

bool TBRU53BadgeReader::TryReopen() {
  uint64_t now = TickCountMs();
  if (now - fLastReopenTry < ReopenIntervalMs) return false;
  fLastReopenTry = now;
  std::string error;
  if (!OpenAndConfigure(error)) {
    fPortError = error;  // still gone: quiet until it comes back
    return false;
  }
  fRetry = false;
  fEnabled = true;
  fPortError.clear();
  ResetFramer();  // a frame cut by the loss is worthless
  LogMessage("Lettore banda magnetica di nuovo collegato: " + fComName);
  return true;
}

bool TBRU53BadgeReader::ReadPort() {
  if (!ser || !ser->InstanceActive()) {
    if (!fPendingError.empty()) {
      std::string msg = std::move(fPendingError);
      fPendingError.clear();
      throw EBadgeReaderError(msg);
    }
    // Swipes read before the line went, held back by a handler's error: still real cards.
    if (fEnabled && !fCarry.empty()) return ProcessBytes(nullptr, 0);
    if (!fRetry || !TryReopen()) return false;
  }
  std::string fresh = ser->RecvPacket(0);
  int err = ser->LastError();
  if (err != SerialOk && err != SerialErrTimeout) {
    // Hang-up or read error: a USB reader was pulled out. Close the port so the reader shows
    // as not usable, report it once, and reopen it later.
    fPendingError = ser->LastErrorDesc();
    fPortError = ConnectPrefix + fPendingError;
    ClosePort();
    fRetry = true;
    fLastReopenTry = TickCountMs();
  }
  // Also without bytes: a quiet line ends the burst.
  bool result = ProcessBytes(fresh.data(), fresh.size());
  if (!fPendingError.empty()) {
    std::string msg = std::move(fPendingError);
    fPendingError.clear();
    throw EBadgeReaderError(msg);
  }
  return result;
}

// ---------------------------------------------------------------- the framer
// The rule is the table "The badge framer" in HACKING.md.

bool TBRU53BadgeReader::BeginPoll() {
  const uint64_t now = TickCountMs();
  const bool late = fPolled && now - fLastPollTick > LateMs;
  fPrevPollTick = fPolled ? fLastPollTick : now;
  fLastPollTick = now;
  fPolled = true;
  fFailRaised = false;
  fResult = false;
  return late;
}

bool TBRU53BadgeReader::ProcessBytes(const char* data, size_t count) {
  const bool late = BeginPoll();
  // What a handler's error left over belongs to the burst it came with.
  std::string carry = std::move(fCarry);
  fCarry.clear();
  try {
    Feed(carry.data(), carry.size());
    if (late) EndBurst();  // these bytes may have come long after the last ones
  } catch (...) {
    fCarry.append(data, count);
    throw;
  }
  if (count > 0) {
    Feed(data, count);
  } else if (carry.empty() && fLastPollTick - fLastByteTick >= QuietMs) {
    EndBurst();  // the reader has said all it had to say
  }
  return fResult;
}

void TBRU53BadgeReader::EndBurst() {
  fInBurst = false;
  fAfterEnd = false;
  if (countrx > 0) CloseFrame(!fLineEnd);
}

bool TBRU53BadgeReader::InTrailerWindow() const {
  // The byte came after the poll before this one; it may have come within the window when that
  // poll did.
  return fEnded && fPrevPollTick < fLastEndTick + TrailerMs;
}

void TBRU53BadgeReader::Feed(const char* data, size_t count) {
  if (count == 0) return;
  fInBurst = true;
  fLastByteTick = fLastPollTick;
  // Closes the open frame; when a handler throws, `lead` and the bytes from `resumeAt` on wait for
  // the next poll, so that the swipes queued behind this one are not lost.
  auto close = [&](size_t resumeAt, bool cut, const char* lead = "") {
    try {
      CloseFrame(cut);
    } catch (...) {
      fCarry.assign(lead);
      fCarry.append(data + resumeAt, count - resumeAt);
      throw;
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (countrx > 0) {
      if (b == ETX) {
        fScan.Break();
        fAfterEnd = true;
        close(i + 1, false);
        continue;
      }
      if (IsLineEnd(b)) {
        // Never stored. It ends the swipe once the frame holds its tracks; before that it stood
        // between two tracks, or the swipe lacks a track and the next bytes or the quiet tell.
        fScan.Break();
        if (HoldsSelectedTracks()) {
          fAfterEnd = true;
          close(i + 1, false);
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
        close(i, false, "%");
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
      close(i, !fLineEnd);
    }
    // No frame open.
    if (b == STX) {
      fAfterEnd = false;
      OpenFrame(STX, false);
    } else if (b == '%') {
      const bool trailerSlot = fAfterEnd || InTrailerWindow();
      fAfterEnd = false;
      OpenFrame('%', trailerSlot);
    } else if ((b == ';' || b == '+') && !fAfterEnd) {
      OpenFrame(b, InTrailerWindow());
    }
    // Anything else is dropped: line ends, check bytes, noise, and after a frame's end in the same
    // burst the rest of that swipe (a third track, a trailer).
  }
}

void TBRU53BadgeReader::OpenFrame(unsigned char first, bool trailerSlot) {
  BufferRx[0] = STX;
  countrx = 1;
  fScan.Reset();
  fLineEnd = false;
  fCapped = false;
  if (first != STX) Store(first);
  fTrailer = trailerSlot && first != STX;
}

void TBRU53BadgeReader::Store(unsigned char b) {
  fTrailer = false;
  if (countrx > MaxFrame) {
    fCapped = true;  // a frame keeps MaxFrame content bytes; the track they cut is not read
    return;
  }
  BufferRx[countrx++] = b;
  fScan.Feed(b);
}

bool TBRU53BadgeReader::HoldsSelectedTracks() const {
  unsigned wanted = SelectedTracks(ftrack);
  return (fScan.ended & wanted) == wanted;
}

void TBRU53BadgeReader::CloseFrame(bool cut) {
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

void TBRU53BadgeReader::ProcessFrame(bool cut) {
  const bool sentinel = countrx > 1 && IsSentinel(BufferRx[1]);
  countrx = 0;  // idle again, also when a handler throws
  fResult = false;
  if (!sentinel) return;  // STX and no track: nothing happens
  fEnded = true;
  fLastEndTick = fLastPollTick;
  const bool ok = ParseTracks(cut);
  fResult = ok;
  if (ok) {
    if (OnReadedBadge) OnReadedBadge(this, fTessera);
  } else if (!fFailRaised) {
    fFailRaised = true;  // one failed read a poll, however much noise it brought
    if (OnFailReadBadge) OnFailReadBadge(this);
  }
}

bool TBRU53BadgeReader::ParseTracks(bool cut) {
  fScan.Break();
  if (cut || fCapped) fScan.CutOpenTrack();
  fTessera = BuildCardString(fScan, ftrack);
  return IsCardString(fTessera);
}
