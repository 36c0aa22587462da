// Badge reader latency per framing: from the last byte of a swipe written on a pseudo-terminal
// to its UDP datagram on 127.0.0.1, the manager polled as the window's timer does (TimerCns every
// 200 ms; the reader's own thread takes the bytes off the line as they come). Each swipe goes out
// 5 bytes every 5 ms (about 9600 baud) at a random moment of the tick; every framing beside
// STX...ETX, the reference. Then 4 MiB of noise of three kinds written on the line as fast as it
// takes them: the main thread's time in the polls meanwhile, what the noise gave, and a swipe
// after it that must come out whole.
// Usage: build/bench/bench_badge_latency [--swipes N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UdpPeer.h"
#include "badge/BRU53BadgeReader.h"
#include "core/TSManager.h"
#include "fiscal/UCodFisc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

constexpr auto kTick = std::chrono::milliseconds(200);
const std::string kTrack1 = "RSSMRA85T10H501OROSSI MARIO";
const std::string kTrack2 = "80380001200012345678";
const std::string kTrack3 = "0112233445566778899001122334455";
// The same code as a 32-digit track 2, two digits a character: a card read on track 2 alone.
const std::string kTrack2Only = "28292923281108053001001805000125";
const std::string kDatagram = "RSSMRA85T10H501O|Rossi|Mario|80380001200012345678\r\n";
const std::string kTrack2OnlyDatagram = "RSSMRA85T10H501O|||\r\n";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_badge_latency: %s\n", what.c_str());
  std::exit(1);
}

struct TFraming {
  const char* name;
  std::string bytes;
  const std::string* datagram = &kDatagram;
};

std::vector<TFraming> Framings() {
  const std::string stxEtx = "\x02%" + kTrack1 + "?;" + kTrack2 + "?\x03";
  char lrc = 0;
  for (char c : stxEtx.substr(1)) lrc = static_cast<char>(lrc ^ c);
  const std::string tracks = "%" + kTrack1 + "?;" + kTrack2 + "?";
  return {
      {"STX...ETX (reference)", stxEtx},
      {"STX...ETX + LRC", stxEtx + lrc},
      {"CR LF at the end", tracks + "\r\n"},
      {"bare CR at the end", tracks + "\r"},
      {"bare LF at the end", tracks + "\n"},
      {"CR LF after each track", "%" + kTrack1 + "?\r\n;" + kTrack2 + "?\r\n"},
      {"CR after each track", "%" + kTrack1 + "?\r;" + kTrack2 + "?\r"},
      {"CR + trailer byte", tracks + "\r*"},
      {"track 2 only, CR LF", ";" + kTrack2Only + "?\r\n", &kTrack2OnlyDatagram},
      {"track 2 only, STX...ETX", "\x02;" + kTrack2Only + "?\x03", &kTrack2OnlyDatagram},
      {"3 tracks, CR after each", "%" + kTrack1 + "?\r;" + kTrack2 + "?\r;" + kTrack3 + "?\r"},
      {"3 tracks, STX...ETX", "\x02%" + kTrack1 + "?;" + kTrack2 + "?;" + kTrack3 + "?\x03"},
  };
}

struct TStats {
  std::vector<double> v;
  double Median() const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
  double Worst() const { return *std::max_element(v.begin(), v.end()); }
};

// The window's timer: TimerCns every 200 ms, a late one not made up for. Returns the time spent
// inside the poll.
struct TPoller {
  TTSManager& mgr;
  Clock::time_point next = Clock::now();
  double Tick() {
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    mgr.TimerCns();
    const auto end = Clock::now();
    next = std::max(next + kTick, end);
    return Ms(end - start).count();
  }
  void For(std::chrono::milliseconds ms) {
    const auto until = Clock::now() + ms;
    while (Clock::now() < until) Tick();
  }
};

// 4 MiB of noise written on the line while the manager polls as the window does: the main
// thread's time in the polls, the failed reads, beeps and datagrams the noise gave; then, after a
// quiet, a whole swipe must still come out whole.
template <class Byte>
void NoiseCost(TTSManager& mgr, TPoller& poller, TUdpPeer& peer, int master, const char* what, Byte byte) {
  size_t failedReads = 0, beeps = 0;
  mgr.OnDispoError = [&](TTSManager*, int32_t, const std::string&) { ++failedReads; };
  mgr.BeepProc = [&] { ++beeps; };
  constexpr size_t kNoise = 4u << 20;
  std::string noise(kNoise, '\0');
  for (size_t i = 0; i < kNoise; ++i) noise[i] = byte(i);
  const size_t before = peer.Count();
  std::atomic<bool> written{false};
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t at = 0; at < noise.size();) {
      const ssize_t n = ::write(master, noise.data() + at, std::min<size_t>(65536, noise.size() - at));
      if (n <= 0) Fail("write");
      at += static_cast<size_t>(n);
    }
    written = true;
  });
  double busy = 0;
  size_t polls = 0;
  while (!written) {
    busy += poller.Tick();
    ++polls;
  }
  writer.join();
  const double took = Ms(Clock::now() - start).count();
  poller.For(std::chrono::milliseconds(600));  // the line falls quiet
  const size_t noiseDatagrams = peer.Count() - before;
  const std::string swipe = "%" + kTrack1 + "?;" + kTrack2 + "?\r\n";
  if (::write(master, swipe.data(), swipe.size()) != static_cast<ssize_t>(swipe.size())) Fail("write");
  const auto bound = Clock::now() + std::chrono::seconds(5);
  while (peer.Count() == before + noiseDatagrams && Clock::now() < bound) poller.Tick();
  if (peer.Count() != before + noiseDatagrams + 1 || peer.At(before + noiseDatagrams).second != kDatagram)
    Fail(std::string("la strisciata dopo il rumore non è arrivata intera: ") + what);
  std::printf(
      "  4 MiB of %-16s on the line in %6.0f ms; main thread %6.1f ms in %zu polls; %zu \"errore in lettura\", "
      "%zu beeps, %zu datagrams\n",
      what, took, busy, polls, failedReads, beeps, noiseDatagrams);
  mgr.OnDispoError = [](TTSManager*, int32_t, const std::string& e) { Fail("lettore: " + e); };
  mgr.BeepProc = [] {};
}

}  // namespace

int main(int argc, char** argv) {
  int swipes = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--swipes") == 0) swipes = std::max(1, std::atoi(argv[++i]));

  char tmpl[] = "/tmp/korvane-bench-badge-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/Public/Drova");
  setenv("HOME", home.c_str(), 1);
  LoadTablesFromFolder(std::string(KORVANE_SOURCE_DIR) + "/data/");

  int master = -1, slave = -1;
  char name[128] = {};
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&master, &slave, name, &raw, nullptr) != 0) Fail("openpty");

  TUdpPeer peer;
  TTSManager mgr;
  mgr.BeepProc = [] {};
  mgr.OnAppException = [](TTSManager*, const std::exception& e) { Fail(e.what()); };
  mgr.OnDispoError = [](TTSManager*, int32_t, const std::string& e) { Fail("lettore: " + e); };
  mgr.Cfg.usebru = true;
  mgr.Cfg.selectedcom = std::string(name).substr(5);  // below /dev
  mgr.Cfg.klowercase = true;
  mgr.Cfg.sendudp = true;
  mgr.Cfg.udpip = "127.0.0.1";
  mgr.Cfg.udpport = peer.Port();
  mgr.getStringToUDP({"{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}{13}{10}"});
  mgr.Start();

  std::mt19937 random(4242);
  std::uniform_int_distribution<int> phase(0, 199);
  TPoller poller{mgr};

  std::printf("badge reader: last byte on the pseudo-terminal -> UDP datagram, %d swipes each, tick %lld ms\n", swipes,
              static_cast<long long>(kTick.count()));
  double reference = 0;
  size_t sent = 0;
  for (const TFraming& f : Framings()) {
    TStats stats;
    for (int i = 0; i < swipes; ++i) {
      poller.For(std::chrono::milliseconds(400));  // a pause between swipes
      const size_t before = peer.Count();
      Clock::time_point lastByte;
      // The swipe at a random moment of the tick.
      std::thread writer([&, start = poller.next + std::chrono::milliseconds(phase(random))] {
        std::this_thread::sleep_until(start);
        for (size_t at = 0; at < f.bytes.size(); at += 5) {
          const size_t n = std::min<size_t>(5, f.bytes.size() - at);
          if (::write(master, f.bytes.data() + at, n) != static_cast<ssize_t>(n)) Fail("write");
          lastByte = Clock::now();
          if (at + n < f.bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
      const auto bound = Clock::now() + std::chrono::seconds(5);
      while (peer.Count() == before) {
        if (Clock::now() > bound) Fail(std::string("nessun datagramma: ") + f.name);
        poller.Tick();
      }
      writer.join();
      const auto [arrived, text] = peer.At(before);
      if (text != *f.datagram) Fail(std::string("datagramma errato (") + f.name + "): " + text);
      stats.v.push_back(Ms(arrived - lastByte).count());
    }
    // Nothing else came: no second datagram for any swipe.
    poller.For(std::chrono::milliseconds(1500));
    sent += static_cast<size_t>(swipes);
    if (peer.Count() != sent) Fail(std::string("datagrammi in più: ") + f.name);
    if (reference == 0) reference = stats.Median();
    std::printf("  %-24s median %6.1f ms  worst %6.1f ms  (median %+6.1f ms beside the reference)\n", f.name,
                stats.Median(), stats.Worst(), stats.Median() - reference);
  }
  NoiseCost(mgr, poller, peer, master, "'%' bytes", [](size_t) { return '%'; });
  NoiseCost(mgr, poller, peer, master, "random bytes",
            [r = std::mt19937(99)](size_t) mutable { return static_cast<char>(r() & 0xFF); });
  static const std::string trackLike = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ?%;+\r\n";
  NoiseCost(mgr, poller, peer, master, "track-like bytes",
            [r = std::mt19937(7)](size_t) mutable { return trackLike[r() % trackLike.size()]; });
  mgr.Stop();
  ::close(master);
  ::close(slave);
  fs::remove_all(home);
  return 0;
}
