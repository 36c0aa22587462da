// The HTTP output against a real HTTP client on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>

#include "NetTestUtil.h"
#include "outputs/TSHttpServer.h"

using namespace nettest;

namespace {

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.SetBindAddress("127.0.0.1");
    srv.SetPort(0);
    srv.Start();
    ASSERT_TRUE(srv.Active());
    ASSERT_NE(srv.BoundPort(), 0);
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", srv.BoundPort());
    c.set_keep_alive(false);
    return c;
  }
  std::string Get(const std::string& path) {
    auto res = Client().Get(path.c_str());
    EXPECT_TRUE(res) << path;
    if (!res) return "<no answer>";
    EXPECT_EQ(res->status, 200) << path;
    return res->body;
  }
  TdmTSHttpServer srv;
};

}  // namespace

TEST_F(HttpServer, AnswersByPath) {
  srv.SetDataCard("RSSMRA85T10A562S;Rossi;\xE8");
  srv.SetStatusReaders("MAGNETIC: OK\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/GETCARD", "RSSMRA85T10A562S;Rossi;\xE8"},
      {"/getcard", "RSSMRA85T10A562S;Rossi;\xE8"},
      {"/GetCard", "RSSMRA85T10A562S;Rossi;\xE8"},
      {"/GETCARD?x=1", "RSSMRA85T10A562S;Rossi;\xE8"},
      {"/GETCARD/", TdmTSHttpServer::Banner},
      {"/", TdmTSHttpServer::Banner},
      {"/nothing", TdmTSHttpServer::Banner},
      {"/status", "MAGNETIC: OK\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED"},
      {"/PROFILE", "NOT YET IMPLEMENTED"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.path), c.body) << c.path;
}

TEST_F(HttpServer, CardTextIsEmptyUntilSet) { EXPECT_EQ(Get("/GETCARD"), ""); }

TEST_F(HttpServer, OtherMethodsGetTheBanner) {
  srv.SetDataCard("card");
  auto c = Client();
  auto post = c.Post("/GETCARD", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, TdmTSHttpServer::Banner);
  auto put = c.Put("/CLEAR", "x", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, TdmTSHttpServer::Banner);
}

TEST_F(HttpServer, EveryAnswerHasTheHeadersOnce) {
  srv.SetDataCard("card");
  auto c = Client();
  std::vector<httplib::Result> results;
  results.push_back(c.Get("/GETCARD"));
  results.push_back(c.Get("/unknown"));
  results.push_back(c.Get("/CLEAR"));
  results.push_back(c.Post("/GETCARD", "", "text/plain"));
  results.push_back(c.Options("/GETCARD"));
  for (auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=windows-1252");
  }
}

TEST_F(HttpServer, RefusedRequestStillCarriesTheHeaderOnce) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(srv.BoundPort());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::string req = "BREW /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[1024];
  while (WaitReadable(fd, 3000)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  size_t first = answer.find("Access-Control-Allow-Origin: *\r\n");
  ASSERT_NE(first, std::string::npos) << answer;
  EXPECT_EQ(answer.find("Access-Control-Allow-Origin", first + 1), std::string::npos);
}

TEST_F(HttpServer, ClearCallsTheHandlerAndAnswersOk) {
  srv.SetDataCard("card");
  EXPECT_EQ(Get("/CLEAR"), "OK");  // no handler: the text stays
  EXPECT_EQ(Get("/GETCARD"), "card");
  std::atomic<int> calls{0};
  srv.SetOnCommandClear([&](TdmTSHttpServer* Sender) {
    EXPECT_EQ(Sender, &srv);
    ++calls;
    Sender->SetDataCard("empty template");
  });
  EXPECT_EQ(Get("/clear"), "OK");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Get("/GETCARD"), "empty template");
}

TEST_F(HttpServer, HandlerErrorIsLoggedAndTheServerGoesOn) {
  LogWatch log;
  srv.SetOnCommandClear([](TdmTSHttpServer*) { throw std::runtime_error("Costrutto IF non valido"); });
  auto res = Client().Get("/CLEAR");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->headers.count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(log.Count("HTTP ERROR: Costrutto IF non valido"), 1);
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
}

TEST_F(HttpServer, KeepAliveConnectionServesManyRequests) {
  srv.SetDataCard("card");
  httplib::Client c("127.0.0.1", srv.BoundPort());
  c.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto r = c.Get("/GETCARD");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "card");
  }
}

TEST_F(HttpServer, SettingThePortStopsTheServerUntilStart) {
  uint16_t old = srv.BoundPort();
  uint16_t next = FreePort();
  srv.SetPort(next);
  EXPECT_FALSE(srv.Active());
  EXPECT_FALSE(httplib::Client("127.0.0.1", old).Get("/GETCARD"));
  srv.Start();
  EXPECT_EQ(srv.BoundPort(), next);
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
}

TEST_F(HttpServer, TextsSurviveStopAndStart) {
  srv.SetDataCard("card");
  srv.Stop();
  srv.Start();
  EXPECT_EQ(Get("/GETCARD"), "card");
}

TEST(HttpServerPort, PortInUseFailsNamingThePort) {
  TcpPeer other;  // another program listening on the port
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(other.port);
  try {
    srv.Start();
    FAIL() << "Start should fail";
  } catch (const std::runtime_error& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("porta " + std::to_string(other.port)), std::string::npos) << msg;
    EXPECT_NE(msg.find("in uso"), std::string::npos) << msg;
  }
  EXPECT_FALSE(srv.Active());
}

TEST(HttpServerPort, SecondServerOnTheSamePortFails) {
  TdmTSHttpServer first, second;
  first.SetBindAddress("127.0.0.1");
  first.SetPort(0);
  first.Start();
  second.SetBindAddress("127.0.0.1");
  second.SetPort(first.BoundPort());
  EXPECT_THROW(second.Start(), std::runtime_error);
  EXPECT_FALSE(second.Active());
  EXPECT_TRUE(first.Active());
}
