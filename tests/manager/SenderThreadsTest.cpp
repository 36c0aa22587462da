// The sender threads against real loopback peers and a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "NetTestUtil.h"
#include "TempDir.h"
#include "TempHome.h"
#include "outputs/SenderThreads.h"

namespace fs = std::filesystem;
using namespace nettest;

namespace {

ino_t Inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

}  // namespace

TEST(SenderThreads, UdpDatagramCarriesTheBytesUnchanged) {
  UdpPeer peer;
  std::string text("CF=RSSMRA\x00\xE8\r\n", 13);
  TThreadTSUDPClient::Create("127.0.0.1", peer.port, text, 0);
  std::string got;
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, text);
}

TEST(SenderThreads, UdpSendFailureBecomesOneLogLine) {
  LogWatch log;
  UdpPeer peer;
  // Larger than any datagram: the send fails.
  TThreadTSUDPClient::Create("127.0.0.1", peer.port, std::string(70000, 'x'), 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_EQ(log.Count("UDP ERROR: "), 1);
}

TEST(SenderThreads, TcpPeerGetsTheTextThenTheClose) {
  TcpPeer peer;
  std::string text("ROSSI\tMARIO\x01\xE0", 13);
  TThreadTSTcpClient::Create("127.0.0.1", peer.port, text, 0);
  std::string got;
  bool closed = false;
  ASSERT_TRUE(peer.ReceiveAll(got, closed));
  EXPECT_EQ(got, text);
  EXPECT_TRUE(closed);
}

TEST(SenderThreads, RefusedTcpPeerIsLogged) {
  LogWatch log;
  TThreadTSTcpClient::Create("127.0.0.1", FreePort(), "dati", 0);
  ASSERT_TRUE(log.WaitFor("TCP ERROR: "));
  EXPECT_NE(log.Lines().front().find("127.0.0.1"), std::string::npos);
}

TEST(SenderThreads, PeerClosingEarlyDoesNotKillTheProgram) {
  LogWatch log;
  TcpPeer peer;
  TThreadTSTcpClient::Create("127.0.0.1", peer.port, std::string(16 << 20, 'x'), 0);
  int c = peer.Accept();
  ASSERT_GE(c, 0);
  // Close with unread data: the sender's writes now fail (EPIPE / reset), without SIGPIPE.
  linger lg{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(c);
  ASSERT_TRUE(WaitSenderThreadsIdle(15000));
  EXPECT_EQ(log.Count("TCP ERROR: "), 1);
}

TEST(SenderThreads, EmptyTextSendsAndWritesNothing) {
  LogWatch log;
  TempDir dir;
  TcpPeer tcp;
  UdpPeer udp;
  TThreadTSTcpClient::Create("127.0.0.1", tcp.port, "", 0);
  TThreadTSUDPClient::Create("127.0.0.1", udp.port, "", 0);
  TThreadTSFileSaveClient::Create((dir.path() / "x.txt").string(), "", false, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(tcp.Accept(200), -1);
  std::string got;
  EXPECT_FALSE(udp.Receive(got, 200));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SenderThreads, TemporaryNames) {
  struct Case {
    const char* target;
    const char* temp;
  } cases[] = {
      {"/o/x.txt", "/o/x.dvx"}, {"/o/x.dvx", "/o/x.dv1"},   {"/o/x.DVX", "/o/x.dv1"},
      {"/o/x", "/o/x.dvx"},     {"/o/a.b.c", "/o/a.b.dvx"},
  };
  for (const auto& c : cases) EXPECT_EQ(TThreadTSFileSaveClient::TempFileName(c.target), c.temp) << c.target;
}

TEST(SenderThreads, FileIsReplacedByRename) {
  TempDir dir;
  fs::path target = dir.path() / "card.txt";
  WriteFileBytes(target, "old content that is longer");
  ino_t before = Inode(target);
  TThreadTSFileSaveClient::Create(target.string(), "new\r\n", false, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(ReadFileBytes(target), "new\r\n");
  EXPECT_NE(Inode(target), before);  // a new file took the name: never truncated in place
  EXPECT_FALSE(fs::exists(dir.path() / "card.dvx"));
}

TEST(SenderThreads, DvxTargetGoesThroughDv1) {
  TempDir dir;
  fs::path target = dir.path() / "out.DVX";
  TThreadTSFileSaveClient::Create(target.string(), "abc", false, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(ReadFileBytes(target), "abc");
  EXPECT_FALSE(fs::exists(dir.path() / "out.dv1"));
}

TEST(SenderThreads, AppendAddsAtTheEndOrCreates) {
  TempDir dir;
  fs::path target = dir.path() / "log.txt";
  TThreadTSFileSaveClient::Create(target.string(), "one;", true, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  ino_t first = Inode(target);
  TThreadTSFileSaveClient::Create(target.string(), "two;", true, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(ReadFileBytes(target), "one;two;");
  EXPECT_EQ(Inode(target), first);  // appended in place, no temporary file
}

TEST(SenderThreads, MissingFoldersAreCreated) {
  TempDir dir;
  fs::path target = dir.path() / "a" / "b" / "c.txt";
  TThreadTSFileSaveClient::Create(target.string(), "x", false, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(ReadFileBytes(target), "x");
}

TEST(SenderThreads, FolderThatCannotBeCreatedIsLogged) {
  LogWatch log;
  TempDir dir;
  WriteFileBytes(dir.path() / "plain", "a file, not a folder");
  TThreadTSFileSaveClient::Create((dir.path() / "plain" / "sub" / "c.txt").string(), "x", false, 0);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
}

TEST(SenderThreads, ConcurrentWritesToOneFileNeverMix) {
  TempDir dir;
  fs::path target = dir.path() / "same.txt";
  std::set<std::string> texts;
  for (int i = 0; i < 16; ++i) {
    std::string t(200000, static_cast<char>('a' + i));
    texts.insert(t);
    TThreadTSFileSaveClient::Create(target.string(), t, false, 0);
  }
  ASSERT_TRUE(WaitSenderThreadsIdle(20000));
  EXPECT_EQ(texts.count(ReadFileBytes(target)), 1u);
}

TEST(OutputFilePath, NameMustStayInsideTheFolder) {
  struct Case {
    std::string name;
    bool ok;
    const char* path;
  } cases[] = {
      {"card.txt", true, "/out/card.txt"}, {"sub/card.txt", true, "/out/sub/card.txt"},
      {"a..b.txt", true, "/out/a..b.txt"}, {"../card.txt", false, ""},
      {"sub/../../card.txt", false, ""},   {"/etc/passwd", false, ""},
      {std::string("a\0b", 3), false, ""}, {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string path, error;
    EXPECT_EQ(OutputFilePath("/out", c.name, path, error), c.ok) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name;
  }
  std::string path, error;
  ASSERT_TRUE(OutputFilePath("/out/", "citt\xE0.txt", path, error));
  EXPECT_EQ(path, "/out/citt\xC3\xA0.txt");  // 8-bit name, UTF-8 on disk
}
