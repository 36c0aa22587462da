// Request heads of the shapes clients send against the real HTTP output on 127.0.0.1: the usual
// ones are served, as a first request and again on the kept-alive connection; a head beyond what a
// connection's memory holds (too long, or with too many lines, cookies or arguments) gets the
// library's own refusal, never the card, and the server goes on. bench_http_heads finds the
// largest head of each shape that is served.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HttpHeads.h"
#include "HttpTestClient.h"
#include "NetTestUtil.h"
#include "outputs/TSHttpServer.h"

using namespace nettest;

namespace {

const std::string kGetCard = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";

using httpheads::Head;
using httpheads::kBrowser;
using httpheads::Repeat;

struct Shape {
  const char* name;
  std::string head;
};

// The shapes a real client may send: one field or address of 16 KiB, a few hundred lines, cookies
// or arguments, 8 KiB in one cookie (twice what a browser keeps in one).
std::vector<Shape> UsualShapes() {
  return {
      {"a browser's head", Head(kBrowser)},
      {"one cookie of 8 KiB", Head("Cookie: session=" + std::string(8 * 1024, 'c') + "\r\n")},
      {"one header of 16 KiB", Head("X-Token: " + std::string(16 * 1024, 't') + "\r\n")},
      {"300 header lines",
       Head(Repeat(300,
                   [](size_t i) { return "X-Line-" + std::to_string(i) + ": valore-" + std::to_string(i) + "\r\n"; }))},
      {"300 small cookies",
       Head("Cookie: " +
            Repeat(300, [](size_t i) { return "c" + std::to_string(i) + "=v" + std::to_string(i) + "; "; }) +
            "z=1\r\n")},
      {"a browser's head with 8 KiB of cookies",
       Head(kBrowser + "Cookie: " +
            Repeat(220, [](size_t i) { return "_pref" + std::to_string(i) + "=a1b2c3d4e5f6g7h8i9j0; "; }) + "z=1\r\n")},
      {"a long address", Head("", "/GETCARD?q=" + std::string(16 * 1024, 'q'))},
      {"200 query arguments",
       Head("", "/GETCARD?" +
                    Repeat(200, [](size_t i) { return "a" + std::to_string(i) + "=" + std::to_string(i) + "&"; }))},
  };
}

class HttpHeads : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.SetBindAddress("127.0.0.1");
    srv.SetPort(0);
    srv.SetDataCard("card");
    srv.Start();
    ASSERT_TRUE(srv.Active());
  }
  int Open() {
    int fd = ConnectLocal(srv.BoundPort());
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }
  TdmTSHttpServer srv;
  std::vector<int> fds;
};

}  // namespace

// Each usual shape is served as a first request, and again twice on the same kept-alive connection.
TEST_F(HttpHeads, UsualShapesAreServed) {
  for (const Shape& s : UsualShapes()) {
    int fd = Open();
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(SendAll(fd, s.head)) << s.name;
      auto answers = ParseAnswers(Receive(fd, 1));
      ASSERT_EQ(answers.size(), 1u) << s.name << " round " << round;
      EXPECT_EQ(answers[0].status, 200) << s.name;
      EXPECT_EQ(answers[0].body, "card") << s.name;
    }
  }
}

// A head the connection's memory can't hold, in any shape and however far over, gets the
// library's refusal (an error status, which some versions write twice, or just the end of the
// connection), never the card; the connection is closed and the server goes on. Many small items
// fill the memory with the library's record of each long before the head itself would.
TEST_F(HttpHeads, OverLargeHeadGetsTheLibrarysRefusal) {
  const size_t over = TdmTSHttpServer::ConnectionMemory + 1024;
  const std::vector<Shape> shapes = {
      {"one header", Head("X-Big: " + std::string(over, 'b') + "\r\n")},
      {"one cookie", Head("Cookie: s=" + std::string(over, 'c') + "\r\n")},
      {"many lines",
       Head(Repeat(over / 32, [](size_t i) { return "X-H" + std::to_string(100000 + i) + ": vvvvvvvvvvvvvvvv\r\n"; }))},
      {"many cookies", Head("Cookie: " + Repeat(over / 4, [](size_t) { return std::string("a=;"); }) + "\r\n")},
      {"a long address", Head("", "/GETCARD?q=" + std::string(over, 'q'))},
      {"1,000 small cookies",
       Head("Cookie: " + Repeat(1000, [](size_t i) { return "c" + std::to_string(i) + "=v; "; }) + "z=1\r\n")},
      {"1,000 query arguments",
       Head("", "/GETCARD?" + Repeat(1000, [](size_t i) { return "a" + std::to_string(i) + "=1&"; }))},
      {"far over", Head("X-Big: " + std::string(4 * over, 'b') + "\r\n")},
  };
  for (const Shape& s : shapes) {
    int fd = Open();
    // From a thread of its own: the server may stop reading, and answer, before it has taken it all.
    std::thread sender([fd, head = s.head] { SendAll(fd, head); });
    bool closed = false;
    const std::string raw = Receive(fd, 0, 10000, &closed);
    sender.join();
    EXPECT_TRUE(closed) << s.name;
    EXPECT_EQ(raw.find("card"), std::string::npos) << s.name;
    for (const HttpAnswer& a : ParseAnswers(raw)) {
      EXPECT_GE(a.status, 400) << s.name;
      EXPECT_LT(a.status, 500) << s.name;
    }
    EXPECT_TRUE(raw.empty() || raw.rfind("HTTP/1.1 4", 0) == 0) << s.name << ": " << raw.substr(0, 80);
  }
  EXPECT_EQ(Exchange(srv.BoundPort(), kGetCard).body, "card");
}

// A later head on a kept-alive connection that the memory can't hold is refused the same way;
// the answers before it stand.
TEST_F(HttpHeads, OverLargeLaterHeadIsRefusedAfterTheFirstAnswers) {
  int fd = Open();
  ASSERT_TRUE(SendAll(fd, kGetCard));
  auto first = ParseAnswers(Receive(fd, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].body, "card");
  std::thread sender(
      [fd] { SendAll(fd, Head("X-Big: " + std::string(TdmTSHttpServer::ConnectionMemory + 1024, 'b') + "\r\n")); });
  bool closed = false;
  const std::string raw = Receive(fd, 0, 10000, &closed);
  sender.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(raw.find("card"), std::string::npos);
  EXPECT_TRUE(raw.empty() || raw.rfind("HTTP/1.1 4", 0) == 0) << raw.substr(0, 80);
}
