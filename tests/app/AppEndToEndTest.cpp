// The real program: started with a configuration that reads a badge reader on a pseudo-terminal
// and sends each card to a UDP listener; a swipe arrives as a datagram; SIGTERM ends it cleanly.
// Also with its HTTP port held by another program: the error is shown and logged, and the swipe
// still arrives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <string>

#include "AppFakes.h"
#include "TempHome.h"
#include "WindowFixture.h"
#include "X11Windows.h"
#include "config/ConfigStore.h"
#include "os/TSOSInterface.h"

namespace fs = std::filesystem;

namespace {

const std::string kCode = "RSSMRA85T10H501O";

// True once process `pid` holds `path` open.
bool HoldsOpen(qint64 pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2).string() == path) return true;
  }
  return false;
}

// The program on a fresh home, with a pseudo-terminal as its badge reader and a UDP listener as
// the destination of every card.
class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
    // Not inherited by the program: only its own open of the reader counts, and a swipe written
    // before that open would be discarded as stale.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ptyPath = name;

    udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);

    SetCfgDefaults(cfg);
    cfg.usesmartcard = false;
    cfg.usebru = true;
    cfg.selectedcom = ptyPath.substr(5);
    cfg.sendemutas = false;
    cfg.sendudp = true;
    cfg.udpip = "127.0.0.1";
    cfg.udpport = ntohs(a.sin_port);
    cfg.memotoudp = "{CODFISCALE}";
  }

  void TearDown() override {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(5000);
    }
    for (int fd : {udp, master, slave})
      if (fd >= 0) ::close(fd);
  }

  // Starts the program with `cfg` and waits until it has opened the badge reader.
  void StartProgram() {
    TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // HOME of the temp home
    env.insert("KORVANE3_READY", "1");
    p.setProcessEnvironment(env);
    p.start(KORVANE3_EXE, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(p.waitForReadyRead(5000)) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(), "ready");
    // The first start opens the reader a second after the window shows.
    ASSERT_TRUE(apptest::WaitUntil([&] { return HoldsOpen(p.processId(), ptyPath); }, 5000));
  }

  // One swipe on the reader; the datagram the program sends for it (empty when none came).
  std::string Swipe() {
    const std::string swipe = "\x02%" + kCode + "ROSSI MARIO?;80380001200012345678?\x03";
    if (::write(master, swipe.data(), swipe.size()) != static_cast<ssize_t>(swipe.size())) return {};
    pollfd pfd{udp, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) != 1) return {};
    char buf[512];
    ssize_t n = ::recv(udp, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  // SIGTERM ends the program cleanly and lets the reader go.
  void Terminate() {
    const qint64 pid = p.processId();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(HoldsOpen(pid, ptyPath));
  }

  TempHome home;
  TTSCfg cfg;
  QProcess p;
  int master = -1, slave = -1, udp = -1;
  std::string ptyPath;
};

TEST_F(AppEndToEnd, SwipeReachesTheUdpListenerAndSigtermEnds) {
  StartProgram();
  EXPECT_EQ(Swipe(), kCode);
  Terminate();
}

TEST_F(AppEndToEnd, HttpPortHeldByAnotherProgramStopsNothingElse) {
  uint16_t port = 0;
  const int other = apptest::ListenAnywhere(port);
  ASSERT_GE(other, 0);
  cfg.httpServer = true;
  cfg.httpport = port;
  cfg.advchiplog = true;  // every log line also goes to the day's debug file
  StartProgram();

  // The error is in a box and in the log, naming the port; the swipe still goes out meanwhile.
  EXPECT_TRUE(apptest::WaitUntil([&] { return ShowsADialog(p.processId()); }, 5000));
  EXPECT_EQ(Swipe(), kCode);
  std::string log;
  for (const auto& e : fs::directory_iterator(home.dataFolder()))
    if (e.path().filename().string().rfind("debuglog", 0) == 0) log += ReadFileBytes(e.path());
  const std::string line = "ERROR: Impossibile avviare il server HTTP sulla porta " + std::to_string(port);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  ::close(other);
  Terminate();
}

}  // namespace
