// The chip road through the machine's pcscd and its virtual reader (vpcd), card emulated by the
// tests' card emulator:
//   - the manager: from the card's insertion to the UDP datagram on 127.0.0.1, the manager ticking
//     every 200 ms as the window's timer does; also from the start of the tick that found the card;
//   - a bare pcsc-lite client in the same run, card by card in turn with the manager: from the
//     insertion to the last reply, waiting in SCardGetStatusChange and then sending the same APDUs;
//   - pcscd's CPU time (/proc/<pid>/stat) while nothing polls it, and while the manager polls one
//     reader and both readers.
// Usage (pcscd is shared: take its lock): flock /tmp/korvane-pcscd.lock build/bench/bench_chip_road
//   [--cards N] [--idle-seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChipCard.h"
#include "UdpPeer.h"
#include "VpcdCard.h"
#include "core/TSManager.h"
#include "fiscal/UCodFisc.h"
#include "pcsc/CNSReader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

const char* const kReader0 = "Virtual PCD 00 00";
const char* const kReader1 = "Virtual PCD 00 01";
constexpr auto kTick = std::chrono::milliseconds(200);

// The APDUs the reader sends for one card: serial, personal data, extended data.
const std::vector<std::vector<BYTE>> kApdus = {
    {0x00, 0xA4, 0x08, 0x00, 0x04, 0x10, 0x00, 0x10, 0x03, 0x00},
    {0x00, 0xB0, 0x00, 0x00, 0x10},
    {0x00, 0xA4, 0x08, 0x00, 0x04, 0x11, 0x00, 0x11, 0x02, 0x00},
    {0x00, 0xB0, 0x00, 0x00, 0xFF},
    {0x00, 0xB0, 0x00, 0xFF, 0x91},
    {0x00, 0xA4, 0x08, 0x00, 0x06, 0xD0, 0x00, 0xD1, 0x00, 0xD1, 0x01, 0x00},
    {0x00, 0xB0, 0x00, 0x00, 0xFF},
    {0x00, 0xB0, 0x00, 0xFF, 0xFF},
    {0x00, 0xB0, 0x01, 0xFE, 0xBE},
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_chip_road: %s\n", what.c_str());
  std::exit(1);
}

// Runs the manager's tick on a 200 ms schedule, as the window's timer does (a late tick is not
// made up for).
class TTicker {
 public:
  explicit TTicker(TTSManager& m) : mgr_(m), next_(Clock::now()) {}
  void Tick() {
    std::this_thread::sleep_until(next_);
    start_ = Clock::now();
    mgr_.TimerCns();
    next_ = std::max(next_ + kTick, Clock::now());
  }
  Clock::time_point Next() const { return next_; }
  // The start of the tick running now (or of the last one).
  Clock::time_point Start() const { return start_; }

 private:
  TTSManager& mgr_;
  Clock::time_point next_;
  Clock::time_point start_;
};

// The system binding, with the time spent inside PC/SC calls added up.
class TTimedPCSC : public TPCSCBinding {
 public:
  double ms = 0;
  int calls = 0;

  TSCardResult EstablishContext(std::uint32_t scope, TSCardContext& context) override {
    return Timed([&] { return pcsc_.EstablishContext(scope, context); });
  }
  TSCardResult ReleaseContext(TSCardContext context) noexcept override {
    return Timed([&] { return pcsc_.ReleaseContext(context); });
  }
  TSCardResult ListReaders(TSCardContext context, char* buffer, std::uint64_t& length) override {
    return Timed([&] { return pcsc_.ListReaders(context, buffer, length); });
  }
  TSCardResult GetStatusChange(TSCardContext context, std::uint32_t timeoutMs, TSCardReaderState& state) override {
    return Timed([&] { return pcsc_.GetStatusChange(context, timeoutMs, state); });
  }
  TSCardResult Connect(TSCardContext context, const std::string& reader, std::uint32_t shareMode,
                       std::uint32_t preferredProtocols, TSCardHandle& card, std::uint64_t& activeProtocol) override {
    return Timed([&] { return pcsc_.Connect(context, reader, shareMode, preferredProtocols, card, activeProtocol); });
  }
  TSCardResult BeginTransaction(TSCardHandle card) override {
    return Timed([&] { return pcsc_.BeginTransaction(card); });
  }
  TSCardResult EndTransaction(TSCardHandle card, std::uint32_t disposition) noexcept override {
    return Timed([&] { return pcsc_.EndTransaction(card, disposition); });
  }
  TSCardResult Disconnect(TSCardHandle card, std::uint32_t disposition) noexcept override {
    return Timed([&] { return pcsc_.Disconnect(card, disposition); });
  }
  TSCardResult Transmit(TSCardHandle card, std::uint64_t protocol, const std::uint8_t* send, std::size_t sendLength,
                        std::uint8_t* reply, std::uint64_t& replyLength) override {
    return Timed([&] { return pcsc_.Transmit(card, protocol, send, sendLength, reply, replyLength); });
  }

 private:
  template <class Call>
  TSCardResult Timed(Call&& call) {
    const auto t0 = Clock::now();
    const TSCardResult rc = call();
    ms += Ms(Clock::now() - t0).count();
    ++calls;
    return rc;
  }
  TPCSCBinding& pcsc_ = SystemPCSC();
};

struct TStats {
  std::vector<double> v;
  double Pct(double p) const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(p * (s.size() - 1) + 0.5))];
  }
  double Mean() const {
    double t = 0;
    for (double x : v) t += x;
    return t / v.size();
  }
  void Print(const char* what) const {
    std::printf("  %-44s median %7.1f  mean %7.1f  p90 %7.1f  min %7.1f  max %7.1f ms\n", what, Pct(0.5), Mean(),
                Pct(0.9), Pct(0), Pct(1));
  }
};

void PrintRatio(const TStats& manager, const TStats& bare) {
  std::printf("  manager / bare client: %.2f (medians), %.2f (means)\n", manager.Pct(0.5) / bare.Pct(0.5),
              manager.Mean() / bare.Mean());
}

// A bare pcsc-lite client: one context for the whole run.
class TBareClient {
 public:
  TBareClient() {
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx_) != SCARD_S_SUCCESS) Fail("contesto PC/SC");
  }
  ~TBareClient() { SCardReleaseContext(ctx_); }

  // Waits (bounded) until pcscd reports the reader in `wanted` (SCARD_STATE_EMPTY or _PRESENT).
  bool WaitState(DWORD wanted, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    SCARD_READERSTATE rs{};
    rs.szReader = kReader0;
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    while (Clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const LONG rc = SCardGetStatusChange(ctx_, static_cast<DWORD>(std::max<long long>(1, left.count())), &rs, 1);
      if (rc == SCARD_E_TIMEOUT) return false;
      if (rc != SCARD_S_SUCCESS) Fail("SCardGetStatusChange");
      if (rs.dwEventState & wanted) return true;
      rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
    }
    return false;
  }

  // Connects, sends the APDUs in one transaction, disconnects. False on any failure.
  bool ReadCard() {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardConnect(ctx_, kReader0, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) !=
        SCARD_S_SUCCESS)
      return false;
    bool ok = SCardBeginTransaction(card) == SCARD_S_SUCCESS;
    const SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
    for (const auto& apdu : kApdus) {
      if (!ok) break;
      BYTE reply[258];
      DWORD len = sizeof reply;
      ok = SCardTransmit(card, &pci, apdu.data(), apdu.size(), nullptr, reply, &len) == SCARD_S_SUCCESS && len >= 2 &&
           reply[len - 2] == 0x90 && reply[len - 1] == 0x00;
    }
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_RESET_CARD);
    return ok;
  }

 private:
  SCARDCONTEXT ctx_ = 0;
};

pid_t FindProcess(const std::string& comm) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "comm");
    std::string c;
    if (std::getline(in, c) && c == comm) return std::stoi(name);
  }
  return -1;
}

// utime + stime of a process, in seconds (/proc/<pid>/stat, fields 14 and 15).
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) Fail("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> f;
  size_t pos = close + 2;
  while (pos < line.size()) {
    const auto end = line.find(' ', pos);
    f.push_back(line.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // f[0] is field 3 (state): utime and stime are fields 14 and 15.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double SelfCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// pcscd's CPU over `seconds` as % of one core, with the manager (when given) ticking; the
// program's own CPU goes into `selfPercent`.
double PcscdPercent(pid_t pcscd, TTSManager* mgr, int seconds, double& selfPercent) {
  const double p0 = CpuSeconds(pcscd), s0 = SelfCpuSeconds();
  const auto t0 = Clock::now(), end = t0 + std::chrono::seconds(seconds);
  if (mgr) {
    TTicker ticker(*mgr);
    while (ticker.Next() < end) ticker.Tick();
  }
  std::this_thread::sleep_until(end);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  selfPercent = 100.0 * (SelfCpuSeconds() - s0) / wall;
  return 100.0 * (CpuSeconds(pcscd) - p0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int cards = 20, idleSeconds = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--cards") == 0) cards = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::max(1, std::atoi(argv[++i]));
  }
  const pid_t pcscd = FindProcess("pcscd");
  if (pcscd < 0) Fail("pcscd non in esecuzione (scripts/services.sh: start_pcscd)");

  char tmpl[] = "/tmp/korvane-bench-chip-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/Public/Drova");
  setenv("HOME", home.c_str(), 1);
  LoadTablesFromFolder(std::string(KORVANE_SOURCE_DIR) + "/data/");

  TUdpPeer peer;
  TTimedPCSC timed;
  SetPCSCBinding(&timed);
  TTSManager mgr;
  mgr.BeepProc = [] {};
  mgr.OnAppException = [](TTSManager*, const std::exception& e) { Fail(e.what()); };
  mgr.Cfg.usesmartcard = true;
  mgr.Cfg.selectedreader = kReader0;
  mgr.Cfg.sendudp = true;
  mgr.Cfg.udpip = "127.0.0.1";
  mgr.Cfg.udpport = peer.Port();
  mgr.getStringToUDP({"{CODFISCALE};{COGNOME};{NOME};{GG/MM/AAAA};{COMUNE}{13}{10}"});
  mgr.Start();

  TBareClient bare;
  TVpcdCard card(ChipCardModel(TChipHolder{}));
  std::mt19937 random(12345);
  // pcscd looks at the reader on a cycle of its own (400 ms); inserting at a uniform moment over
  // two cycles after the empty slot was seen gives both clients the same odds against it.
  std::uniform_int_distribution<int> phase(0, 799);
  TStats roadTotal, roadTick, roadPcsc, bareTotal, bareRead;
  int readingCalls = 0;

  std::printf("chip road, %d cards each way, card emulated on vpcd (%s)\n", cards, kReader0);
  for (int i = 0; i < cards; ++i) {
    // The manager: ticks until it sees the slot empty, the card goes in at a random moment,
    // ticks until the card is read; then the datagram.
    TTicker ticker(mgr);
    std::optional<Clock::time_point> readingTick;
    double pcscMs = 0;
    mgr.OnCardReaded = [&](TTSManager*, const TCardRecord&) {
      readingTick = ticker.Start();
      pcscMs = timed.ms;
      readingCalls = timed.calls;
    };
    do ticker.Tick();
    while (!mgr.CNSReaderAt(0)->ATR().empty());
    const auto insertAt = Clock::now() + std::chrono::milliseconds(phase(random));
    while (ticker.Next() < insertAt) ticker.Tick();
    std::this_thread::sleep_until(insertAt);
    const size_t before = peer.Count();
    if (!card.Insert(kVpcdPort)) Fail("vpcd non raggiungibile");
    const auto inserted = Clock::now();
    while (!readingTick) {
      if (Clock::now() - inserted > std::chrono::seconds(10)) Fail("nessuna carta letta entro 10 s");
      timed.ms = 0;
      timed.calls = 0;
      ticker.Tick();
    }
    roadPcsc.v.push_back(pcscMs);
    while (peer.Count() == before) {
      if (Clock::now() - inserted > std::chrono::seconds(20)) Fail("nessun datagramma");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto arrived = peer.At(before).first;
    roadTotal.v.push_back(Ms(arrived - inserted).count());
    roadTick.v.push_back(Ms(arrived - *readingTick).count());
    mgr.OnCardReaded = nullptr;
    card.Remove();

    // The bare client on the next insertion.
    if (!bare.WaitState(SCARD_STATE_EMPTY, std::chrono::seconds(5))) Fail("lettore non vuoto");
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    if (!card.Insert(kVpcdPort)) Fail("vpcd non raggiungibile");
    const auto bareInserted = Clock::now();
    if (!bare.WaitState(SCARD_STATE_PRESENT, std::chrono::seconds(10))) Fail("carta non vista dal client");
    const auto seen = Clock::now();
    if (!bare.ReadCard()) Fail("lettura del client non riuscita");
    const auto done = Clock::now();
    bareTotal.v.push_back(Ms(done - bareInserted).count());
    bareRead.v.push_back(Ms(done - seen).count());
    card.Remove();
    if (!bare.WaitState(SCARD_STATE_EMPTY, std::chrono::seconds(5))) Fail("lettore non vuoto");
  }
  roadTotal.Print("manager: insertion -> UDP datagram");
  bareTotal.Print("bare client: insertion -> last reply");
  PrintRatio(roadTotal, bareTotal);
  roadTick.Print("manager: start of the tick -> UDP datagram");
  roadPcsc.Print(("  of which inside the " + std::to_string(readingCalls) + " PC/SC calls").c_str());
  bareRead.Print("bare client: card seen -> last reply");
  PrintRatio(roadTick, bareRead);

  double self = 0;
  std::printf("pcscd CPU over %d s, %% of one core:\n", idleSeconds);
  const double quiet = PcscdPercent(pcscd, nullptr, idleSeconds, self);
  std::printf("  nothing polling:                   pcscd %.2f %%\n", quiet);
  const double one = PcscdPercent(pcscd, &mgr, idleSeconds, self);
  std::printf("  manager polling reader 1:          pcscd %.2f %%, manager %.2f %%\n", one, self);
  mgr.Cfg.selectedreaderNFC = kReader1;
  mgr.Start();
  const double two = PcscdPercent(pcscd, &mgr, idleSeconds, self);
  std::printf("  manager polling readers 1 and 2:   pcscd %.2f %%, manager %.2f %%\n", two, self);

  mgr.Stop();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
