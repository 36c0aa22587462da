// The manager's network and file outputs under load and faults: cards in order on every output, a
// slow peer that holds up only its own output, a thread that can't be made, and the program's end
// while a send still waits.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "ManagerTestUtil.h"
#include "NetTestUtil.h"
#include "log/UTSLog.h"

// Runs the manager's UDP, TCP and file outputs together against local peers and checks what each
// receives when cards are sent through DispatchCard. The fixture points all three outputs at
// loopback and at one folder, with the same template, so every output carries the same text for a
// card. Each output sends from worker threads, so the tests wait for those threads to go idle
// before reading the file. The last test runs a helper program and reads its standard output
// through a pipe, so that a hang shows up as a missing end of file.
extern char** environ;

namespace fs = std::filesystem;
using namespace mgrtest;
using namespace nettest;

namespace {

// Numbered records let each test tell which dispatch an output is carrying, and in what order.
TCardRecord Card(int n) {
  TCardRecord r;
  r.SetValue("CODIFSCALE", "CARD" + std::to_string(n));
  return r;
}

// Only the file names are kept, in a set, so the check at the end of a test compares the folder's
// whole content regardless of order.
std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Reads the file until it holds `text` (hang detector: 10 s).
bool FileBecomes(const fs::path& file, const std::string& text) {
  // The error_code overload keeps a folder that doesn't exist yet from throwing while the output
  // is still creating it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(file, ec) && ReadFileBytes(file) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DispatchOutputsTest : public ManagerTest {
 protected:
  // The file output always writes the same name, so later cards replace earlier ones.
  void UseOutputs(uint16_t udpPort, uint16_t tcpPort, const fs::path& folder) {
    m->Cfg.klowercase = false;
    m->Cfg.sendudp = true;
    m->Cfg.udpip = "127.0.0.1";
    m->Cfg.udpport = udpPort;
    m->Cfg.sendtcp = true;
    m->Cfg.tcpip = "127.0.0.1";
    m->Cfg.tcpport = tcpPort;
    m->Cfg.savefile = true;
    m->Cfg.filefolder = folder.string();
    m->Cfg.filename = "ultima.txt";
    SetTemplate(&TTSManager::getStringToUDP, "{CODFISCALE}");
    SetTemplate(&TTSManager::getStringToTcp, "{CODFISCALE}");
    SetTemplate(&TTSManager::getStringToFile, "{CODFISCALE}");
  }

  void Dispatch(int n) {
    TCardRecord r = Card(n);
    m->DispatchCard(r);
  }
};

}  // namespace

TEST_F(DispatchOutputsTest, BurstsOfCardsKeepTheirOrderOnEveryOutput) {
  UdpPeer udp;
  TcpPeer tcp;
  fs::path out = home.path() / "uscita";
  UseOutputs(udp.port, tcp.port, out);
  int n = 0;
  for (int burst = 0; burst < 5; ++burst) {
    int first = n;
    // All six cards are dispatched before any is read, so their sends overlap; the reads then
    // check that they arrive in order.
    for (int i = 0; i < 6; ++i) Dispatch(n++);
    for (int i = first; i < n; ++i) {
      std::string datagram, stream;
      bool closed = false;
      ASSERT_TRUE(udp.Receive(datagram));
      EXPECT_EQ(datagram, "CARD" + std::to_string(i));
      ASSERT_TRUE(tcp.ReceiveAll(stream, closed));
      EXPECT_EQ(stream, "CARD" + std::to_string(i));
      // Each card gets a connection of its own, which is closed after the card.
      EXPECT_TRUE(closed);
    }
    // The file is written by a worker, so the test waits for the workers first; after the first
    // burst n is 6, so the file must hold CARD5.
    ASSERT_TRUE(WaitSenderThreadsIdle(10000));
    EXPECT_EQ(ReadFileBytes(out / "ultima.txt"), "CARD" + std::to_string(n - 1));
  }
  EXPECT_EQ(Listing(out), std::set<std::string>{"ultima.txt"});
  EXPECT_TRUE(errors.empty());
}

TEST_F(DispatchOutputsTest, TcpPeerThatNeverAcceptsHoldsUpOnlyTcp) {
  LogWatch log;
  UdpPeer udp;
  StuckTcpPeer tcp;
  fs::path out = home.path() / "uscita";
  UseOutputs(udp.port, tcp.port, out);
  for (int i = 0; i < 3; ++i) Dispatch(i);
  for (int i = 0; i < 3; ++i) {
    std::string datagram;
    ASSERT_TRUE(udp.Receive(datagram));
    EXPECT_EQ(datagram, "CARD" + std::to_string(i));
  }
  EXPECT_TRUE(FileBecomes(out / "ultima.txt", "CARD2"));
  // UDP and the file are done, and their workers gone, while the first TCP connection still waits
  // (hang detector: 10 s).
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 2 ms until only the stuck TCP worker is left, or until 10 s have passed.
  while (SenderThreadsRunning() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(SenderThreadsRunning(), 1);
  // A peer that never accepts makes the send wait, not fail, so no error can be logged yet.
  EXPECT_EQ(log.Count("TCP ERROR: "), 0);

  tcp.Release();
  ASSERT_TRUE(WaitSenderThreadsIdle(30000));
  // Once the peer is released, each of the three waiting TCP cards ends in one logged error.
  EXPECT_EQ(log.Count("TCP ERROR: "), 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(DispatchOutputsTest, ThreadThatCannotBeMadeIsALogLineAndReadingGoesOn) {
  UdpPeer udp;
  TcpPeer tcp;
  fs::path out = home.path() / "uscita";
  UseOutputs(udp.port, tcp.port, out);
  m->Cfg.httpServer = true;
  m->Cfg.sendemutas = true;
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}");
  m->stringtokeyb = "{CODFISCALE}";
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));

  LogWatch log;
  SetSenderThreadStarterForTests(
      [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
  Dispatch(1);
  // The normal starter is restored before the next dispatch, which must start its workers.
  SetSenderThreadStarterForTests(nullptr);

  EXPECT_TRUE(errors.empty());  // no box
  for (const char* prefix : {"UDP ERROR: ", "TCP ERROR: ", "FILE SAVE ERROR: "})
    EXPECT_EQ(log.Count(prefix), 1) << prefix;
  for (const auto& line : log.Lines())
    EXPECT_NE(line.find("risorsa momentaneamente non disponibile"), std::string::npos) << line;
  // The card still reached the outputs that need no thread.
  EXPECT_EQ(m->HttpServer().GetDataCard(), "CARD1");
  EXPECT_EQ(cards.size(), 1u);
  EXPECT_EQ(keys->pieces, std::vector<std::string>{"CARD1"});

  // The next card goes everywhere; the first one is not sent late.
  Dispatch(2);
  std::string datagram, stream;
  bool closed = false;
  ASSERT_TRUE(udp.Receive(datagram));
  EXPECT_EQ(datagram, "CARD2");
  ASSERT_TRUE(tcp.ReceiveAll(stream, closed));
  EXPECT_EQ(stream, "CARD2");
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_EQ(ReadFileBytes(out / "ultima.txt"), "CARD2");
  // No second datagram arrives within 200 ms: the first card was dropped, not queued.
  EXPECT_FALSE(udp.Receive(datagram, 200));
}

TEST_F(DispatchOutputsTest, ProgramEndsWithoutWaitingForAPeerThatNeverAccepts) {
  StuckTcpPeer tcp;
  fs::path out = home.path() / "uscita";
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe out of the child, except for the write end that dup2 installs as its
  // standard output.
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::string port = std::to_string(tcp.port), folder = out.string();
  const char* helper = KORVANE_SENDER_EXIT_HELPER;
  char* argv[] = {const_cast<char*>(helper), port.data(), folder.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, helper, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);

  // Ten cards wait on TCP, ten seconds each: the program must end long before they would be done
  // (hang detector: 60 s).
  std::string said;
  char buf[256];
  bool ended = false;
  // read returns 0 only once every writer has closed; the parent closed its own write end above,
  // so this means the child has exited.
  while (WaitReadable(pipeFds[0], 60000)) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    said.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // The child is killed if it never ended, so that waitpid below cannot hang.
  if (!ended) ::kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "the program waited for the peer";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "fine\n");
  // The file output finished the last card even though every TCP send was still waiting.
  EXPECT_EQ(ReadFileBytes(out / "uscita.txt"), "CARD9");
}
