// Request heads of every shape against the real HTTP output on 127.0.0.1: each head up to the limit
// is served, as a first request and later on a kept-alive connection; each larger head, and each
// body length the library would refuse, gets exactly one whole answer. The limits hold over the
// front stage and both servers, and Stop closes connections wherever they are.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "NetTestUtil.h"
#include "outputs/HttpHeadScan.h"
#include "outputs/TSHttpServer.h"

using namespace nettest;

namespace {

const size_t kCap = TdmTSHttpServer::MaxHeadBytes;
const std::string kGetCard = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";

// A head of exactly `size` bytes asking for /GETCARD, its bulk in the given shape. `extra` (whole
// header lines) goes in first.
std::string ShapedHead(const std::string& shape, size_t size, const std::string& extra = "") {
  const std::string query = shape == "query" ? "?" : "";
  std::string head = "GET /GETCARD" + query + " HTTP/1.1\r\nHost: x\r\n" + extra;
  std::string bulk;
  auto room = [&] { return size - head.size() - bulk.size() - 2; };  // 2: the blank line
  if (shape == "field") {
    bulk = "X-Big: " + std::string(room() - 9 - 16, 'b') + "\r\n";
  } else if (shape == "cookie") {  // one cookie of the whole size
    bulk = "Cookie: s=" + std::string(room() - 12 - 16, 'c') + "\r\n";
  } else if (shape == "lines") {
    for (int i = 0; room() > 80; ++i) bulk += "X-H" + std::to_string(10000 + i) + ": vvvvvvvvvvvvvvvvvvvvvvvv\r\n";
  } else if (shape == "tiny lines") {
    while (room() > 16) bulk += "a:\r\n";
  } else if (shape == "tiny cookies") {  // "a;" pieces
    bulk = "Cookie: ";
    while (room() > 16) bulk += "a;";
    bulk += "\r\n";
  } else if (shape == "empty cookies") {  // a record for every byte
    bulk = "Cookie: " + std::string(room() - 10 - 16, ';') + "\r\n";
  } else if (shape == "query") {  // arguments go into the request line
    std::string args;
    while (size - head.size() - args.size() - 2 > 16) args += "&";
    head.insert(head.find(" HTTP/1.1"), args);
  } else if (shape == "folded") {  // one header continued over many lines
    bulk = "X-Folded: start\r\n";
    while (room() > 16) bulk += "\tx\r\n";
  } else if (shape == "mixed") {  // a browser's head with a large jar of cookies and extra lines
    bulk =
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Origin: http://192.168.1.20\r\nReferer: http://192.168.1.20/accettazione.html\r\nCookie: ";
    for (int i = 0; room() > 120; ++i) bulk += "k" + std::to_string(i) + "=v; ";
    bulk += "z=1\r\n";
    for (int i = 0; room() > 16; ++i) bulk += "X" + std::to_string(i % 10) + ":1\r\n";
  }
  bulk += "X-P:" + std::string(room() - 6, 'p') + "\r\n";  // pads to the exact size
  return head + bulk + "\r\n";
}

const char* const kShapes[] = {"field",         "cookie", "lines",  "tiny lines", "tiny cookies",
                               "empty cookies", "query",  "folded", "mixed"};

// Every answer in `raw`, which must hold whole answers and nothing else.
std::vector<HttpAnswer> WholeAnswers(const std::string& raw) {
  std::string rest;
  auto answers = ParseAnswers(raw, &rest);
  EXPECT_EQ(rest, "") << "bytes beyond the answers: " << raw.substr(0, 200);
  return answers;
}

class HttpHeads : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void StartServer() {
    srv.SetBindAddress("127.0.0.1");
    srv.SetPort(0);
    srv.SetDataCard("card");
    srv.Start();
    ASSERT_TRUE(srv.Active());
  }
  int Open(const char* from = nullptr) {
    int fd = ConnectLocal(srv.BoundPort(), from);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  // A connection whose roomy-shaped head announces a body that never comes: it holds one of the
  // roomy server's connections until its deadline.
  int HoldRoomy(const char* from) {
    int fd = Open(from);
    EXPECT_TRUE(SendAll(fd, ShapedHead("empty cookies", 4000, "Content-Length: 1000\r\n")));
    return fd;
  }
  // A roomy-shaped request from `from`, answered: proof too that the front stage has handled
  // everything that arrived before it.
  int RoomyStatus(const char* from) {
    return Exchange(srv.BoundPort(), ShapedHead("empty cookies", 2000), from).status;
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }
  TdmTSHttpServer srv;
  std::vector<int> fds;
};

bool ClosedSoon(int fd) {
  bool closed = false;
  Receive(fd, 0, 10000, &closed);
  return closed;
}

}  // namespace

// Heads up to the limit in every shape are answered once, as a first request; a head that went to
// the small memory is answered again later on its kept-alive connection, and one that went to the
// roomy server gets "Connection: close" and the connection closed.
TEST_F(HttpHeads, EveryShapeUpToTheLimitIsServed) {
  for (const std::string shape : kShapes) {
    for (size_t size : {600, 2000, 6000, 8192, 12000, 16383, 16384}) {
      const std::string head = ShapedHead(shape, size);
      ASSERT_EQ(head.size(), size) << shape;
      const httphead::THeadCost cost = httphead::Examine(head);
      ASSERT_EQ(cost.headBytes, size);
      const bool fast = httphead::FitsConnection(cost, TdmTSHttpServer::ConnectionMemory, TdmTSHttpServer::FastShare);
      const std::string what = shape + " " + std::to_string(size);
      int fd = Open();
      for (int round = 0; round < (fast ? 3 : 1); ++round) {
        ASSERT_TRUE(SendAll(fd, head)) << what;
        auto answers = ParseAnswers(Receive(fd, 1));
        ASSERT_EQ(answers.size(), 1u) << what << " round " << round;
        EXPECT_EQ(answers[0].status, 200) << what;
        EXPECT_EQ(answers[0].body, "card") << what;
        EXPECT_EQ(answers[0].Header("Connection"), fast ? "" : "close") << what;
      }
      bool closed = false;
      std::string rest = Receive(fd, 0, fast ? 50 : 5000, &closed);
      EXPECT_EQ(rest, "") << what;
      EXPECT_EQ(closed, !fast) << what;
    }
  }
}

// A head that just fits the small memory's share: later heads of the same shape on that
// connection are served up to twice as large.
TEST_F(HttpHeads, LaterHeadsOnAKeptAliveConnectionMayDouble) {
  for (const std::string shape : kShapes) {
    size_t size = shape == "mixed" ? 450 : 150;
    ASSERT_TRUE(httphead::FitsConnection(httphead::Examine(ShapedHead(shape, size)), TdmTSHttpServer::ConnectionMemory,
                                         TdmTSHttpServer::FastShare))
        << shape;
    while (httphead::FitsConnection(httphead::Examine(ShapedHead(shape, size + 50)), TdmTSHttpServer::ConnectionMemory,
                                    TdmTSHttpServer::FastShare))
      size += 50;
    const std::string what = shape + " " + std::to_string(size);
    int fd = Open();
    for (size_t later : {size, 2 * size - size / 8}) {
      ASSERT_TRUE(SendAll(fd, ShapedHead(shape, later))) << what;
      auto answers = ParseAnswers(Receive(fd, 1));
      ASSERT_EQ(answers.size(), 1u) << what << " then " << later;
      EXPECT_EQ(answers[0].body, "card") << what << " then " << later;
      EXPECT_EQ(answers[0].Header("Connection"), "") << what << " then " << later;
    }
  }
}

// Every head over the limit, whatever its shape and however far over, gets exactly one whole
// "431", and the connection is closed; the server goes on.
TEST_F(HttpHeads, EveryLargerHeadGetsOne431) {
  for (const std::string shape : {"field", "lines", "tiny lines", "empty cookies", "query", "folded", "mixed"}) {
    for (size_t size : {kCap + 1, kCap + 2, kCap + 3, kCap + 1000, size_t{40000}, size_t{200000}}) {
      const std::string what = shape + " " + std::to_string(size);
      int fd = Open();
      std::thread sender([fd, head = ShapedHead(shape, size)] { SendAll(fd, head); });
      bool closed = false;
      std::string raw = Receive(fd, 0, 10000, &closed);
      sender.join();
      auto answers = WholeAnswers(raw);
      ASSERT_EQ(answers.size(), 1u) << what << ": " << raw.substr(0, 200);
      EXPECT_EQ(answers[0].status, 431) << what;
      EXPECT_EQ(answers[0].Header("Connection"), "close") << what;
      EXPECT_EQ(answers[0].Header("Access-Control-Allow-Origin"), "*") << what;
      EXPECT_EQ(answers[0].Header("Cache-Control"), "no-store") << what;
      EXPECT_TRUE(closed) << what;
    }
  }
  EXPECT_EQ(Request(srv.BoundPort(), "GET", "/GETCARD").body, "card");
}

// A body length the library would refuse gets exactly one whole answer with the library's words,
// whatever the head's shape; with "Transfer-Encoding" the length is not looked at.
TEST_F(HttpHeads, RefusedBodyLengthsGetOneAnswer) {
  struct Case {
    const char* value;
    int status;
  } cases[] = {
      {"abc", 400},
      {"", 400},
      {"5 ", 400},
      {"+5", 400},
      {"-1", 400},
      {"1e3", 400},
      {"5, 5", 400},
      {"18446744073709551616", 413},
      {"99999999999999999999999999", 413},
  };
  for (const auto& c : cases) {
    for (const std::string shape : {"field", "empty cookies"}) {
      const std::string what = std::string(c.value) + " " + shape;
      int fd = Open();
      ASSERT_TRUE(SendAll(fd, ShapedHead(shape, 3000, std::string("Content-Length: ") + c.value + "\r\n")));
      bool closed = false;
      auto answers = WholeAnswers(Receive(fd, 0, 10000, &closed));
      ASSERT_EQ(answers.size(), 1u) << what;
      EXPECT_EQ(answers[0].status, c.status) << what;
      EXPECT_NE(answers[0].body.find("<b>Content-Length</b>"), std::string::npos) << what;
      EXPECT_EQ(answers[0].Header("Access-Control-Allow-Origin"), "*") << what;
      EXPECT_TRUE(closed) << what;
    }
  }
  HttpAnswer a =
      Exchange(srv.BoundPort(),
               "POST /GETCARD HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: abc\r\n\r\n"
               "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, TdmTSHttpServer::Banner);
}

// The roomy server's connections are shared out by address too: a third roomy head from an
// address that holds its share waits (others' roomy heads and its own small ones are served at
// once) and is served when one of its own ends.
TEST_F(HttpHeads, RoomyConnectionsAreSharedByAddress) {
  ASSERT_EQ(TdmTSHttpServer::RoomyConnectionsPerAddress, 2u);
  const int first = HoldRoomy("127.0.0.2");
  HoldRoomy("127.0.0.2");
  ASSERT_EQ(RoomyStatus("127.0.0.3"), 200);
  const int waiting = Open("127.0.0.2");
  ASSERT_TRUE(SendAll(waiting, ShapedHead("empty cookies", 2000)));
  EXPECT_EQ(RoomyStatus("127.0.0.3"), 200);
  EXPECT_EQ(Exchange(srv.BoundPort(), kGetCard, "127.0.0.2").body, "card");
  EXPECT_TRUE(ParseAnswers(Receive(waiting, 1, 300)).empty()) << "served beyond the address's share";
  ::shutdown(first, SHUT_RDWR);
  auto answers = ParseAnswers(Receive(waiting, 1, 10000));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "card");
}

// An address's share counts its connections wherever they are: idle in the front stage, kept
// alive on the small memory, held on the roomy server. Past it, its connections are closed as
// they open; every other address is served, on either server.
TEST_F(HttpHeads, AnAddressShareCountsEveryStage) {
  const unsigned share = TdmTSHttpServer::MaxConnectionsPerAddress;
  HoldRoomy("127.0.0.2");
  HoldRoomy("127.0.0.2");
  std::vector<int> kept;
  for (unsigned i = 0; i < share / 2; ++i) {
    kept.push_back(Open("127.0.0.2"));
    ASSERT_TRUE(SendAll(kept.back(), kGetCard));
  }
  for (int fd : kept) ASSERT_EQ(ParseAnswers(Receive(fd, 1)).size(), 1u);
  std::vector<int> idle;
  for (unsigned i = 2 + share / 2; i < share; ++i) idle.push_back(Open("127.0.0.2"));
  for (int extra = 0; extra < 2; ++extra) {
    int fd = Open("127.0.0.2");
    SendAll(fd, kGetCard);
    bool closed = false;
    std::string raw = Receive(fd, 0, 5000, &closed);
    EXPECT_TRUE(closed) << "a connection past the share kept open";
    EXPECT_EQ(raw.find("card"), std::string::npos);
  }
  EXPECT_EQ(Exchange(srv.BoundPort(), kGetCard, "127.0.0.1").body, "card");
  EXPECT_EQ(RoomyStatus("127.0.0.1"), 200);
  // One of its idle connections gone, the address gets a slot again.
  ::shutdown(idle.front(), SHUT_RDWR);
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    served = Exchange(srv.BoundPort(), kGetCard, "127.0.0.2").status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

// A whole head that finds no roomy connection free before its deadline gets one "503".
TEST_F(HttpHeads, AHeadThatWaitsItsWholeDeadlineGets503) {
  srv.Stop();
  srv.SetRequestDeadline(1);
  StartServer();
  const int waiting = Open("127.0.0.9");  // opened first: its deadline comes before the holders'
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < static_cast<int>(TdmTSHttpServer::RoomyConnections); ++i)
    HoldRoomy(ClientAddress(1 + static_cast<unsigned>(i) / TdmTSHttpServer::RoomyConnectionsPerAddress).c_str());
  // Answered: the holders' heads, sent before it, have been handled.
  ASSERT_EQ(Exchange(srv.BoundPort(), kGetCard, "127.0.0.10").body, "card");
  ASSERT_TRUE(SendAll(waiting, ShapedHead("empty cookies", 2000)));
  bool closed = false;
  auto answers = WholeAnswers(Receive(waiting, 0, 10000, &closed));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_EQ(answers[0].Header("Retry-After"), "1");
  EXPECT_TRUE(closed);
}

// Stop closes every connection wherever it is: idle, with half a head or with a whole head waiting
// in the front stage; kept alive or reading a body on the small memory; reading a body on the
// roomy server.
TEST_F(HttpHeads, StopClosesConnectionsInEveryStage) {
  std::vector<int> all;
  all.push_back(Open());
  all.push_back(Open());
  ASSERT_TRUE(SendAll(all.back(), "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Part"));
  for (int i = 0; i < static_cast<int>(TdmTSHttpServer::RoomyConnections); ++i)
    all.push_back(HoldRoomy(ClientAddress(1 + static_cast<unsigned>(i) / 2).c_str()));
  all.push_back(Open("127.0.0.9"));  // a whole roomy head, waiting for a roomy connection
  ASSERT_TRUE(SendAll(all.back(), ShapedHead("empty cookies", 2000)));
  all.push_back(Open());
  ASSERT_TRUE(SendAll(all.back(), kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(all.back(), 1)).size(), 1u);
  all.push_back(Open());
  ASSERT_TRUE(SendAll(all.back(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc"));
  // Answered: everything sent before it has been handled.
  ASSERT_EQ(Exchange(srv.BoundPort(), kGetCard, "127.0.0.10").body, "card");

  auto stopped = std::async(std::launch::async, [this] { srv.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop waited for a client";
  EXPECT_FALSE(srv.Active());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(ClosedSoon(all[i])) << i;
  StartServer();
  EXPECT_EQ(Request(srv.BoundPort(), "GET", "/GETCARD").body, "card");
}
