// The UDP and TCP senders against real loopback peers, each run on a channel as the manager does.
#include <gtest/gtest.h>

#include <memory>

#include "NetTestUtil.h"
#include "outputs/SenderThreads.h"

using namespace nettest;

namespace {

void SendUdp(TSenderChannel& channel, uint16_t port, const std::string& text) {
  channel.Post(std::make_unique<TThreadTSUDPClient>("127.0.0.1", port, text, 0));
}

void SendTcp(TSenderChannel& channel, uint16_t port, const std::string& text) {
  channel.Post(std::make_unique<TThreadTSTcpClient>("127.0.0.1", port, text, 0));
}

}  // namespace

TEST(SenderThreads, UdpDatagramCarriesTheBytesUnchanged) {
  TSenderChannel channel;
  UdpPeer peer;
  // The explicit length of 13 keeps the embedded NUL and the bytes after it, which a plain literal
  // would cut at the NUL.
  std::string text("CF=RSSMRA\x00\xE8\r\n", 13);
  SendUdp(channel, peer.port, text);
  std::string got;
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, text);
}

TEST(SenderThreads, UdpSendFailureBecomesOneLogLine) {
  TSenderChannel channel;
  LogWatch log;
  UdpPeer peer;
  // Larger than any datagram: the send fails.
  SendUdp(channel, peer.port, std::string(70000, 'x'));
  // Waiting for the sender threads to be idle makes the log final before its lines are counted.
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_EQ(log.Count("UDP ERROR: "), 1);
}

TEST(SenderThreads, TcpPeerGetsTheTextThenTheClose) {
  TSenderChannel channel;
  TcpPeer peer;
  // Again 13 bytes given explicitly, so the tab, the control byte and the high byte all reach the
  // peer.
  std::string text("ROSSI\tMARIO\x01\xE0", 13);
  SendTcp(channel, peer.port, text);
  std::string got;
  bool closed = false;
  // ReceiveAll gathers every byte and also reports whether the peer then saw the connection close.
  ASSERT_TRUE(peer.ReceiveAll(got, closed));
  EXPECT_EQ(got, text);
  EXPECT_TRUE(closed);
}

TEST(SenderThreads, RefusedTcpPeerIsLogged) {
  TSenderChannel channel;
  LogWatch log;
  // FreePort gives a port with no listener, so the connection is refused.
  SendTcp(channel, FreePort(), "dati");
  ASSERT_TRUE(log.WaitFor("TCP ERROR: "));
  EXPECT_NE(log.Lines().front().find("127.0.0.1"), std::string::npos);
}

TEST(SenderThreads, PeerClosingEarlyDoesNotKillTheProgram) {
  TSenderChannel channel;
  LogWatch log;
  TcpPeer peer;
  // 16 << 20 is 16777216 bytes, so the sender is still writing when the peer closes.
  SendTcp(channel, peer.port, std::string(16 << 20, 'x'));
  int c = peer.Accept();
  ASSERT_GE(c, 0);
  // Close with unread data: the sender's writes now fail (EPIPE / reset), without SIGPIPE.
  linger lg{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(c);
  // Getting past this wait means the worker ended on its own after the failed writes, with one
  // error line.
  ASSERT_TRUE(WaitSenderThreadsIdle(15000));
  EXPECT_EQ(log.Count("TCP ERROR: "), 1);
}

TEST(SenderThreads, EmptyTextSendsNothing) {
  TSenderChannel channel;
  LogWatch log;
  TcpPeer tcp;
  UdpPeer udp;
  SendTcp(channel, tcp.port, "");
  SendUdp(channel, udp.port, "");
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  // -1 here means no connection arrived within the wait: empty text opens no connection.
  EXPECT_EQ(tcp.Accept(200), -1);
  std::string got;
  // False here means no datagram came at all, not even an empty one.
  EXPECT_FALSE(udp.Receive(got, 200));
  EXPECT_TRUE(log.Lines().empty());
}
