#include "badge/BRU53BadgeReader.h"

#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

constexpr unsigned char STX = 2;
constexpr unsigned char ETX = 3;
constexpr unsigned char CR = 13;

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

std::string BuildCardString(const std::string& content, int track) {
  std::string tracks[3];
  int inside = 0;  // track being read (1..3), 0 outside
  int last = 0;    // last track entered
  for (unsigned char b : content) {
    if (inside == 0) {
      if (b == '%') inside = 1;
      else if (b == '+') inside = 3;
      else if (b == ';') inside = last == 2 ? 3 : 2;
      else continue;  // check character after an end sentinel, line feed, ...
      last = inside;
    } else if (b == '?') {
      inside = 0;
    } else {
      tracks[inside - 1].push_back(static_cast<char>(b));
    }
  }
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
  fLost = false;
  fPendingError.clear();
  ClosePort();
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
  countrx = 0;
  fTessera.clear();
  inTimer = false;
  std::string error;
  if (!OpenAndConfigure(error)) throw EBadgeReaderError(error);
  fEnabled = true;
}

std::string TBRU53BadgeReader::OpenPort() {
  if (!IsSafeDeviceName(fComName)) return ConnectPrefix + SerialErrorDesc(SerialErrWrongParam);
  ser->Connect(fDevDir + "/" + fComName);
  if (ser->LastError() != SerialOk) return ConnectPrefix + ser->LastErrorDesc();
  ser->Config(9600, 8, 'N', 1, false, false);
  if (ser->LastError() != SerialOk) return ser->LastErrorDesc();
  return std::string();
}

void TBRU53BadgeReader::SetCom(const std::string& name) {
  bool wasEnabled = fEnabled;
  Stop();
  fComName = name;
  if (wasEnabled) Start();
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
  if (!OpenAndConfigure(error)) return false;  // still gone: quiet until it comes back
  fLost = false;
  countrx = 0;  // a frame cut by the loss is worthless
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
    if (!fLost || !fEnabled || !TryReopen()) return false;
  }
  std::string data = ser->RecvPacket(0);
  int err = ser->LastError();
  if (err != SerialOk && err != SerialErrTimeout) {
    // Hang-up or read error: a USB reader was pulled out. Close the port so the reader shows
    // as not usable, report it once, and reopen it later.
    fPendingError = ser->LastErrorDesc();
    ClosePort();
    fLost = true;
    fLastReopenTry = TickCountMs();
  }
  bool result = false;
  if (!data.empty()) result = ProcessBytes(data.data(), data.size());
  if (!fPendingError.empty()) {
    std::string msg = std::move(fPendingError);
    fPendingError.clear();
    throw EBadgeReaderError(msg);
  }
  return result;
}

bool TBRU53BadgeReader::ProcessBytes(const char* data, size_t count) {
  bool result = false;
  for (size_t i = 0; i < count; ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (countrx == 0) {
      if (b == STX) {
        BufferRx[0] = STX;
        countrx = 1;
      } else if (IsSentinel(b)) {
        BufferRx[0] = STX;
        BufferRx[1] = b;
        countrx = 2;
      }
      continue;
    }
    bool close = false;
    if (b == ETX) {
      close = true;
    } else if (b == CR) {
      // A CR closes only as one of the last two bytes of the poll (CR LF ends a swipe).
      close = i + 2 >= count;
    } else if (countrx <= MaxFrame) {
      BufferRx[countrx++] = b;
    }
    if (close) {
      BufferRx[countrx] = ETX;
      result = ProcessFrame();
    }
  }
  return result;
}

bool TBRU53BadgeReader::ProcessFrame() {
  std::string content(reinterpret_cast<const char*>(BufferRx) + 1, static_cast<size_t>(countrx - 1));
  countrx = 0;  // idle again, also when a handler throws
  if (content.empty() || !IsSentinel(static_cast<unsigned char>(content[0]))) return false;
  bool ok = ParseTracks(content);
  if (ok) {
    if (OnReadedBadge) OnReadedBadge(this, fTessera);
  } else if (OnFailReadBadge) {
    OnFailReadBadge(this);
  }
  return ok;
}

bool TBRU53BadgeReader::ParseTracks(const std::string& content) {
  fTessera = BuildCardString(content, ftrack);
  return IsCardString(fTessera);
}
