// The real program: started with a configuration that reads a badge reader on a pseudo-terminal
// and sends each card to a UDP listener; a swipe arrives as a datagram; SIGTERM ends it cleanly.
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

TEST(AppEndToEnd, SwipeReachesTheUdpListenerAndSigtermEnds) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  TempHome home;

  int master = -1, slave = -1;
  char name[128] = {};
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
  // Not inherited by the program: only its own open of the reader counts below, and a swipe
  // written before that open would be discarded as stale.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string ptyPath = name;

  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);

  TTSCfg cfg;
  SetCfgDefaults(cfg);
  cfg.usesmartcard = false;
  cfg.usebru = true;
  cfg.selectedcom = ptyPath.substr(5);
  cfg.sendemutas = false;
  cfg.sendudp = true;
  cfg.udpip = "127.0.0.1";
  cfg.udpport = ntohs(a.sin_port);
  cfg.memotoudp = "{CODFISCALE}";
  TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // HOME of the temp home
  env.insert("KORVANE3_READY", "1");
  p.setProcessEnvironment(env);
  p.start(KORVANE3_EXE, {});
  ASSERT_TRUE(p.waitForStarted(5000));
  ASSERT_TRUE(p.waitForReadyRead(5000)) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.readAllStandardOutput().trimmed().toStdString(), "ready");
  // The first start opens the reader a second after the window shows.
  ASSERT_TRUE(apptest::WaitUntil([&] { return HoldsOpen(p.processId(), ptyPath); }, 5000));

  const std::string swipe = "\x02%" + kCode + "ROSSI MARIO?;80380001200012345678?\x03";
  ASSERT_EQ(::write(master, swipe.data(), swipe.size()), static_cast<ssize_t>(swipe.size()));
  pollfd pfd{udp, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1) << "no datagram";
  char buf[512];
  ssize_t n = ::recv(udp, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kCode);

  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(5000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(HoldsOpen(p.processId(), ptyPath));
  ::close(udp);
  ::close(master);
  ::close(slave);
}

}  // namespace
