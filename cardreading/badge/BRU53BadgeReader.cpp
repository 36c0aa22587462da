#include "badge/BRU53BadgeReader.h"

#include <system_error>

#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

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

TBRU53BadgeReader::TBRU53BadgeReader() : fPortFactory([] { return std::make_unique<TTermiosSerial>(); }) {}

TBRU53BadgeReader::~TBRU53BadgeReader() { Stop(); }

void TBRU53BadgeReader::ClosePort() {
  fLine.reset();  // the thread ends before the port it reads goes
  ser.reset();
}

void TBRU53BadgeReader::Stop() {
  fEnabled = false;
  fRetry = false;
  fPortError.clear();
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
  if (error.empty()) {
    fLine = std::make_unique<TBadgeLineReader>(*ser);
    try {
      fLine->Start();
    } catch (const std::system_error& e) {
      error = ConnectPrefix + SerialErrorDesc(e.code().value());
    }
  }
  if (!error.empty()) {
    ClosePort();
    return false;
  }
  return true;
}

void TBRU53BadgeReader::Start() {
  Stop();
  fFramer.Reset();
  fArrived.clear();
  fArrivedLoss = TLineNews();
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

bool TBRU53BadgeReader::TryReopen(uint64_t now) {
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
  LogMessage("Lettore banda magnetica di nuovo collegato: " + fComName);
  return true;
}

void TBRU53BadgeReader::FeedLine(const std::vector<TBadgeChunk>& chunks) {
  for (const TBadgeChunk& c : chunks) fFramer.Feed(c.bytes.data(), c.bytes.size(), c.tick, c.held);
}

bool TBRU53BadgeReader::TakeLine(uint64_t now) {
  std::vector<TBadgeChunk> chunks;
  const TLineNews news = fLine->Take(chunks);
  FeedLine(chunks);
  if (news.lost != SerialOk) LoseLine(news, now);
  return !news.blind;
}

void TBRU53BadgeReader::LoseLine(const TLineNews& news, uint64_t now) {
  // A USB reader was pulled out. Close the port so the reader shows as not usable, report it
  // once, and reopen it later. The swipes read before it still count, and so does one the line's
  // quiet had ended before it went, whenever the poll comes.
  fPendingError = SerialErrorDesc(news.lost);
  fPortError = ConnectPrefix + fPendingError;
  ClosePort();
  fFramer.LineLost(news.lostTick);
  fRetry = true;
  fLastReopenTry = now;
}

bool TBRU53BadgeReader::ReadPort() {
  if (!fPendingError.empty()) {
    // A loss that a handler's error kept from being reported.
    std::string msg = std::move(fPendingError);
    fPendingError.clear();
    throw EBadgeReaderError(msg);
  }
  if (!fEnabled && !fRetry) return false;
  // The time first: whatever the line reader takes off the port after it came later, so a quiet
  // seen up to `now` is a true one, unless the reader left bytes in the port meanwhile.
  const uint64_t now = TickCountMs();
  bool watched = true;
  FeedLine(fArrived);
  fArrived.clear();
  if (fArrivedLoss.lost != SerialOk) {
    const TLineNews loss = fArrivedLoss;
    fArrivedLoss = TLineNews();
    if (fLine) LoseLine(loss, now);
  }
  if (fLine) watched = TakeLine(now);
  else if (fRetry) TryReopen(now);
  if (watched) fFramer.Settle(now);
  const bool result = HandOn();
  if (!fPendingError.empty()) {
    std::string msg = std::move(fPendingError);
    fPendingError.clear();
    throw EBadgeReaderError(msg);
  }
  return result;
}

bool TBRU53BadgeReader::HandOn() {
  struct ClearTick {
    uint64_t& tick;
    ~ClearTick() { tick = 0; }
  } clear{fSwipeTick};
  bool result = false;
  std::deque<TBadgeRead>& reads = fFramer.Reads();
  while (!reads.empty()) {
    TBadgeRead read = std::move(reads.front());
    reads.pop_front();  // handed on, also when its handler throws: the next ones wait
    fTessera = std::move(read.tessera);
    fSwipeTick = read.tick;
    result = read.card;
    if (read.card) {
      if (OnReadedBadge) OnReadedBadge(this, fTessera);
    } else if (OnFailReadBadge) {
      OnFailReadBadge(this);
    }
  }
  return result;
}
