#include "badge/BRU53BadgeReader.h"

#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

constexpr unsigned char STX = 2;
constexpr unsigned char ETX = 3;
constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

bool IsSentinel(unsigned char b) { return b == '%' || b == ';' || b == '+'; }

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

int TTrackScan::Feed(unsigned char b) {
  if (inside == 0) {
    if (b == '%') inside = 1;
    else if (b == '+') inside = 3;
    else if (b == ';') inside = last == 2 ? 3 : 2;
    else return 0;  // check character after an end sentinel, ...
    last = inside;
    return 0;
  }
  if (b == '?') {
    ended |= 1u << (inside - 1);
    inside = 0;
    return 0;
  }
  return inside;
}

unsigned SelectedTracks(int track) {
  static constexpr unsigned kMasks[8] = {0, 1, 2, 4, 1 | 2, 2 | 4, 1 | 4, 1 | 2 | 4};
  return track >= 1 && track <= 7 ? kMasks[track] : 0;
}

std::string BuildCardString(const std::string& content, int track, bool cut) {
  std::string tracks[3];
  TTrackScan scan;
  size_t entered = 0;  // length of the open track's text when it was entered
  for (unsigned char b : content) {
    int was = scan.inside;
    if (int t = scan.Feed(b)) tracks[t - 1].push_back(static_cast<char>(b));
    else if (was == 0 && scan.inside != 0) entered = tracks[scan.inside - 1].size();
  }
  // A track the line broke off is not read: half a name or code is worse than none.
  if (cut && scan.inside != 0) tracks[scan.inside - 1].resize(entered);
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
  fScan = TTrackScan();
  fLineEnd = false;
  fTrailer = false;
  fAfterEnd = false;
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
    if (fEnabled && !fCarry.empty()) {
      // Swipes read before the line went, held back by a handler's error: still real cards.
      std::string data = std::move(fCarry);
      fCarry.clear();
      return ProcessBytes(data.data(), data.size());
    }
    if (!fRetry || !TryReopen()) return false;
  }
  std::string data = std::move(fCarry);
  fCarry.clear();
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
  data += fresh;
  // Also without bytes: the silence may close a frame the line left unfinished.
  bool result = ProcessBytes(data.data(), data.size());
  if (!fPendingError.empty()) {
    std::string msg = std::move(fPendingError);
    fPendingError.clear();
    throw EBadgeReaderError(msg);
  }
  return result;
}

bool TBRU53BadgeReader::ProcessBytes(const char* data, size_t count) {
  if (count == 0) return CloseOnSilence();
  fLastByteTick = TickCountMs();
  bool result = false;
  // Closes the open frame; when a handler throws, the bytes from `resumeAt` on wait for the next
  // poll, so that the swipes queued behind this one are not lost.
  auto close = [&](size_t resumeAt, bool cut) {
    try {
      result = CloseFrame(cut);
    } catch (...) {
      fCarry.assign(data + resumeAt, count - resumeAt);
      throw;
    }
  };
  for (size_t i = 0; i < count; ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (countrx > 0) {
      if (b == STX || (b == '%' && countrx > 1)) {
        // Only a new swipe begins so: this one ends here, whole or not.
        close(i, !fLineEnd);
      } else if (b == ETX) {
        fAfterEnd = true;
        close(i + 1, false);
        continue;
      } else if (b == CR || b == LF) {
        // Never stored. It ends the swipe once the frame holds its tracks; before that it stood
        // between two tracks, or the swipe lacks a track and the next bytes or the silence tell.
        if (HoldsSelectedTracks()) {
          fAfterEnd = true;
          close(i + 1, false);
        } else {
          fLineEnd = true;
        }
        continue;
      } else {
        fLineEnd = false;
        Store(b);
        continue;
      }
    }
    if (b == CR || b == LF) continue;  // the rest of a line end
    bool trailerSlot = fAfterEnd;
    fAfterEnd = false;
    if (b == STX || IsSentinel(b)) OpenFrame(b, trailerSlot);
    // Any other byte outside a frame is dropped.
  }
  return result;
}

void TBRU53BadgeReader::OpenFrame(unsigned char first, bool trailerSlot) {
  BufferRx[0] = STX;
  countrx = 1;
  fScan = TTrackScan();
  fLineEnd = false;
  if (first != STX) Store(first);
  fTrailer = trailerSlot && first != STX;
}

void TBRU53BadgeReader::Store(unsigned char b) {
  fTrailer = false;
  if (countrx > MaxFrame) return;  // a frame keeps MaxFrame content bytes
  BufferRx[countrx++] = b;
  fScan.Feed(b);
}

bool TBRU53BadgeReader::HoldsSelectedTracks() const {
  unsigned wanted = SelectedTracks(ftrack);
  return (fScan.ended & wanted) == wanted;
}

bool TBRU53BadgeReader::CloseOnSilence() {
  fAfterEnd = false;  // a trailer comes with its frame's end, never a poll later
  if (countrx == 0 || TickCountMs() - fLastByteTick < SilenceMs) return false;
  return CloseFrame(!fLineEnd);
}

bool TBRU53BadgeReader::CloseFrame(bool cut) {
  bool trailer = fTrailer;
  fLineEnd = false;
  fTrailer = false;
  BufferRx[countrx] = ETX;
  if (trailer) {
    countrx = 0;  // the check byte or trailer of the frame before: no swipe
    return false;
  }
  return ProcessFrame(cut);
}

bool TBRU53BadgeReader::ProcessFrame(bool cut) {
  std::string content(reinterpret_cast<const char*>(BufferRx) + 1, static_cast<size_t>(countrx - 1));
  countrx = 0;  // idle again, also when a handler throws
  if (content.empty() || !IsSentinel(static_cast<unsigned char>(content[0]))) return false;
  bool ok = ParseTracks(content, cut);
  if (ok) {
    if (OnReadedBadge) OnReadedBadge(this, fTessera);
  } else if (OnFailReadBadge) {
    OnFailReadBadge(this);
  }
  return ok;
}

bool TBRU53BadgeReader::ParseTracks(const std::string& content, bool cut) {
  fTessera = BuildCardString(content, ftrack, cut);
  return IsCardString(fTessera);
}
