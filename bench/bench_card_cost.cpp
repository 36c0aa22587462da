// The manager's own cost of one swipe: from the frame's last byte read to every output handed on
// (UDP, TCP and file sends queued on their channels, HTTP text stored, window event raised, keys
// handed to the key sender), all outputs on, peers on 127.0.0.1. The channel workers' own work is
// not counted.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"
#include "core/TSManager.h"
#include "fiscal/UCodFisc.h"
#include "keyboard/KeySender.h"
#include "outputs/SenderThreads.h"
#include "outputs/TSHttpServer.h"

namespace fs = std::filesystem;

namespace {

class NullKeys : public TKeySender {
 public:
  bool SendKeyString(const std::string& keys, bool, bool) override {
    benchmark::DoNotOptimize(keys.data());
    return true;
  }
  bool IsCapsLockOn() override { return false; }
};

int Loopback(int type, uint16_t& port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

void BM_CardCost(benchmark::State& state) {
  LoadTablesFromFolder(std::string(KORVANE_SOURCE_DIR) + "/data/");
  fs::path out = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));

  // Peers: a UDP socket nobody reads (datagrams beyond its buffer are dropped), a TCP listener
  // that reads each connection to its end.
  uint16_t udpPort = 0, tcpPort = 0;
  int udp = Loopback(SOCK_DGRAM, udpPort);
  int tcp = Loopback(SOCK_STREAM, tcpPort);
  ::listen(tcp, 128);
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    char buf[4096];
    while (!stop) {
      int c = ::accept(tcp, nullptr, nullptr);
      if (c < 0) break;
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  });

  // The badge reader on a pseudo-terminal, so the manager wires it as in the program.
  int master = -1, slave = -1;
  char name[128] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  ::openpty(&master, &slave, name, &raw, nullptr);

  TTSManager m;
  m.SetKeySender(std::make_shared<NullKeys>());
  m.BeepProc = [] {};
  m.OnAppException = [&](TTSManager*, const std::exception& e) { state.SkipWithError(e.what()); };
  int events = 0;
  m.OnCardReaded = [&](TTSManager*, const TCardRecord&) { ++events; };
  m.HttpServer().SetBindAddress("127.0.0.1");
  TTSCfg& c = m.Cfg;
  c.usebru = true;
  c.selectedcom = std::string(name).substr(5);
  c.klowercase = true;
  c.sendudp = true;
  c.udpip = "127.0.0.1";
  c.udpport = udpPort;
  c.sendtcp = true;
  c.tcpip = "127.0.0.1";
  c.tcpport = tcpPort;
  c.httpServer = true;
  c.httpport = 0;
  c.savefile = true;
  c.filefolder = out.string();
  c.filename = "{CODFISCALE}.txt";
  c.sendemutas = true;
  m.getStringToUDP({"{CODFISCALE};{COGNOME};{NOME};{GG/MM/AAAA};{COMUNE};{SIGLA}{13}{10}"});
  m.getStringToTcp({"{CODFISCALE};{COGNOME};{NOME};{GG/MM/AAAA};{SESSO};{ETA}{13}{10}"});
  m.getStringToHttp({"{CODFISCALE}|{COGNOME}|{NOME}|{GG/MM/AAAA}|{COMUNE}|{PROVINCIA}|{NUMTESSERA}"});
  m.getStringToFile({"{COGNOME} {NOME}{13}{10}{CODFISCALE}{13}{10}{L:GG/MM/AAAA} {L:HH:MM:SS}"});
  m.stringtokeyb = "{CODFISCALE}{TAB}{COGNOME}{TAB}{NOME}{ENTER}";
  m.Start();

  const std::string frame = "%RSSMRA85T10H501OROSSI MARIO?;80380001200012345678?\r\n";
  for (auto _ : state) {
    m.BadgeReader().Receive(frame.data(), frame.size(), TickCountMs());
    bool card = m.BadgeReader().TimerProc();
    benchmark::DoNotOptimize(card);
    state.PauseTiming();
    WaitSenderThreadsIdle(30000);
    state.ResumeTiming();
  }
  state.counters["cards"] = events;

  m.Stop();
  m.HttpServer().Stop();
  stop = true;
  ::shutdown(tcp, SHUT_RDWR);
  ::close(tcp);
  acceptor.join();
  ::close(udp);
  ::close(master);
  ::close(slave);
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace

BENCHMARK(BM_CardCost)->Unit(benchmark::kMicrosecond);
