// The HTTP output against raw clients on 127.0.0.1: the answers, and clients that are slow,
// endless, pipelined, half-closed, malformed or too many.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "HttpTestClient.h"
#include "NetTestUtil.h"
#include "outputs/TSHttpServer.h"

using namespace nettest;

namespace {

const std::string kCard = "RSSMRA85T10A562S;Rossi;\xE8";
const std::string kGetCard = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";

class HttpServer : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void StartServer() {
    srv.SetBindAddress("127.0.0.1");
    srv.SetPort(0);
    srv.Start();
    ASSERT_TRUE(srv.Active());
    ASSERT_NE(srv.BoundPort(), 0);
  }
  std::string Get(const std::string& path) {
    HttpAnswer a = Request(srv.BoundPort(), "GET", path);
    EXPECT_EQ(a.status, 200) << path;
    return a.body;
  }
  // A connection to the server, closed at the end of the test.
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

// True once the server has closed `fd` (everything it sent before is dropped).
bool ClosedByServer(int fd, int ms) {
  bool closed = false;
  Receive(fd, 0, ms, &closed);
  return closed;
}

}  // namespace

// ---------------------------------------------------------------- the answers

TEST_F(HttpServer, AnswersByPath) {
  srv.SetDataCard(kCard);
  srv.SetStatusReaders("MAGNETIC: OK\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/GETCARD", kCard},
      {"/getcard", kCard},
      {"/GetCard", kCard},
      {"/GETCARD?x=1", kCard},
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
  EXPECT_EQ(Request(srv.BoundPort(), "POST", "/GETCARD", "", "x").body, TdmTSHttpServer::Banner);
  EXPECT_EQ(Request(srv.BoundPort(), "PUT", "/CLEAR", "", "x").body, TdmTSHttpServer::Banner);
  EXPECT_EQ(Request(srv.BoundPort(), "BREW", "/GETCARD").body, TdmTSHttpServer::Banner);
}

TEST_F(HttpServer, EveryAnswerHasTheHeadersOnce) {
  srv.SetDataCard("card");
  const uint16_t port = srv.BoundPort();
  std::vector<HttpAnswer> answers = {
      Request(port, "GET", "/GETCARD"),     Request(port, "GET", "/unknown"),
      Request(port, "GET", "/CLEAR"),       Request(port, "POST", "/GETCARD", "", "body"),
      Request(port, "OPTIONS", "/GETCARD"), Request(port, "BREW", "/GETCARD"),
  };
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=windows-1252");
    EXPECT_EQ(a.Count("Cache-Control"), 1u);
    EXPECT_EQ(a.Header("Cache-Control"), "no-store");
    EXPECT_EQ(a.Count("Date"), 1u);
    EXPECT_NE(a.Header("Date").find(" GMT"), std::string::npos) << a.Header("Date");
  }
}

// Whatever the client asks for, the answer is the whole text as it is.
TEST_F(HttpServer, AnswersAreWholeWithoutRangesOrCompression) {
  std::string card(2000, 'A');
  for (size_t i = 0; i < card.size(); i += 7) card[i] = static_cast<char>('a' + i % 26);
  srv.SetDataCard(card);
  const char* extras[] = {
      "Range: bytes=0-3\r\n",
      "Range: bytes=-10\r\n",
      "Accept-Encoding: gzip, deflate, br\r\n",
      "Accept-Encoding: gzip\r\nRange: bytes=5-\r\nIf-Range: x\r\n",
      "If-None-Match: *\r\nIf-Modified-Since: Tue, 01 Jan 2030 00:00:00 GMT\r\n",
  };
  for (const char* extra : extras) {
    HttpAnswer a = Request(srv.BoundPort(), "GET", "/GETCARD", extra);
    EXPECT_EQ(a.status, 200) << extra;
    EXPECT_EQ(a.body, card) << extra;
    EXPECT_EQ(a.Count("Content-Encoding"), 0u) << extra;
    EXPECT_EQ(a.Count("Content-Range"), 0u) << extra;
    EXPECT_EQ(a.Count("Access-Control-Allow-Origin"), 1u) << extra;
  }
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

// A "/CLEAR" whose handler fails is no "OK": a 500 the client can tell, the reason in the log.
TEST_F(HttpServer, HandlerErrorAnswers500AndTheServerGoesOn) {
  LogWatch log;
  srv.SetOnCommandClear([](TdmTSHttpServer*) { throw std::runtime_error("Costrutto IF non valido"); });
  for (const char* extra : {"", "Origin: http://localhost\r\n"}) {
    HttpAnswer a = Request(srv.BoundPort(), "GET", "/CLEAR", extra);
    EXPECT_EQ(a.status, 500) << extra;
    EXPECT_EQ(a.body, TdmTSHttpServer::ErrorText) << extra;
    EXPECT_EQ(a.Count("Access-Control-Allow-Origin"), 1u) << extra;
    EXPECT_EQ(a.Header("Cache-Control"), "no-store") << extra;
  }
  srv.SetOnCommandClear([](TdmTSHttpServer*) { throw 42; });  // not even an exception
  EXPECT_EQ(Request(srv.BoundPort(), "GET", "/CLEAR").status, 500);
  EXPECT_EQ(log.Count("HTTP ERROR: Costrutto IF non valido"), 2);
  EXPECT_EQ(log.Count("HTTP ERROR: errore sconosciuto"), 1);
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
}

// ---------------------------------------------------------------- connections

TEST_F(HttpServer, KeepAliveConnectionServesManyRequests) {
  srv.SetDataCard("card");
  int fd = Open();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(SendAll(fd, kGetCard));
    auto answers = ParseAnswers(Receive(fd, 1));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].body, "card");
  }
}

// Several requests in one packet, and a request with a body among them: each answered, in order.
TEST_F(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  srv.SetDataCard("card");
  srv.SetStatusReaders("status");
  int fd = Open();
  ASSERT_TRUE(SendAll(fd,
                      "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /STATUS HTTP/1.1\r\nHost: x\r\n\r\n"
                      "POST /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                      "GET /PROFILE HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /getcard?n=5 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answers = ParseAnswers(Receive(fd, 5));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0].body, "card");
  EXPECT_EQ(answers[1].body, "status");
  EXPECT_EQ(answers[2].body, TdmTSHttpServer::Banner);
  EXPECT_EQ(answers[3].body, "NOT YET IMPLEMENTED");
  EXPECT_EQ(answers[4].body, "card");
}

// A client that closes its sending side right after its request(s) gets the answers, and then
// the end of the connection, long before the idle time (10 s here) has passed: the end of stream
// often comes with the request, and the library alone would then miss it. Each shape several
// times, all at once.
TEST_F(HttpServer, HalfClosedClientGetsItsAnswersThenTheEnd) {
  srv.SetDataCard("card");
  std::vector<std::pair<int, int>> open;  // descriptor, requests sent
  for (int round = 0; round < 8; ++round) {
    for (int requests : {1, 3}) {
      int fd = Open();
      std::string req;
      for (int i = 0; i < requests; ++i) req += kGetCard;
      ASSERT_TRUE(SendAll(fd, req));
      ::shutdown(fd, SHUT_WR);
      open.emplace_back(fd, requests);
    }
  }
  for (const auto& [fd, requests] : open) {
    bool closed = false;
    const auto answers = ParseAnswers(Receive(fd, 0, 5000, &closed));
    ASSERT_EQ(answers.size(), static_cast<size_t>(requests));
    for (const auto& a : answers) EXPECT_EQ(a.body, "card");
    EXPECT_TRUE(closed) << requests << " request(s): kept open after the answers";
  }
}

// Requests that are no HTTP get the library's error answer (or none) and the connection closed,
// never the banner; the server goes on.
TEST_F(HttpServer, UnparsableRequestsGetAnErrorAndAreClosed) {
  const char* const requests[] = {
      "GET / FOO\r\n\r\n",
      "GET /\r\n\r\n",
      "GET /GETCARD HTTP/1.1\r\nNoColonHere\r\n\r\n",
      "GET /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999999\r\n\r\n",
      "GET /GETCARD HTTP/9.9\r\n\r\n",
      "GARBAGE\r\n\r\n",
  };
  for (const char* request : requests) {
    int fd = Open();
    ASSERT_TRUE(SendAll(fd, request));
    bool closed = false;
    std::string raw = Receive(fd, 0, 5000, &closed);
    EXPECT_TRUE(closed) << request;
    EXPECT_EQ(raw.find(TdmTSHttpServer::Banner), std::string::npos) << request;
    for (const HttpAnswer& a : ParseAnswers(raw)) EXPECT_GE(a.status, 400) << request;
    EXPECT_TRUE(raw.empty() || raw.rfind("HTTP/1.", 0) == 0) << request << raw;
  }
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
}

// "GET http://host:port/GETCARD" is the same request as "GET /GETCARD".
TEST_F(HttpServer, AbsoluteFormTargetsAreAnsweredLikeOriginForm) {
  srv.SetDataCard("card");
  srv.SetStatusReaders("status");
  const std::string authority = "127.0.0.1:" + std::to_string(srv.BoundPort());
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"http://" + authority + "/GETCARD", "card"},     {"HTTP://" + authority + "/getcard?x=1", "card"},
      {"http://" + authority + "/STATUS", "status"},    {"https://korvane.local/GETCARD", "card"},
      {"http://" + authority, TdmTSHttpServer::Banner}, {"http://" + authority + "/", TdmTSHttpServer::Banner},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.target), c.body) << c.target;
}

// Browsers (a request with Origin or Sec-Fetch-Mode) get the text in UTF-8, labelled so; every
// other client gets the 8-bit bytes as they are.
TEST_F(HttpServer, BrowsersGetUtf8AndOtherClientsTheBytesAsTheyAre) {
  srv.SetDataCard("NOME=NICOL\xD2;CITTA=FORL\xCC;COSTO=5\x80");
  const std::string utf8 = "NOME=NICOL\xC3\x92;CITTA=FORL\xC3\x8C;COSTO=5\xE2\x82\xAC";
  struct Case {
    const char* extra;
    bool browser;
  } cases[] = {
      {"", false},
      {"User-Agent: Mozilla/5.0\r\nAccept: */*\r\n", false},
      {"Origin: http://192.168.1.20\r\n", true},
      {"Origin: null\r\n", true},
      {"Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n", true},
      {"Sec-Fetch-Mode: cors\r\nOrigin: http://127.0.0.1:8000\r\n", true},
  };
  for (const auto& c : cases) {
    HttpAnswer a = Request(srv.BoundPort(), "GET", "/GETCARD", c.extra);
    EXPECT_EQ(a.status, 200) << c.extra;
    EXPECT_EQ(a.body, c.browser ? utf8 : srv.GetDataCard()) << c.extra;
    EXPECT_EQ(a.Header("Content-Type"), c.browser ? "text/plain; charset=utf-8" : "text/plain; charset=windows-1252");
    EXPECT_EQ(a.Header("Cache-Control"), "no-store") << c.extra;
    EXPECT_EQ(a.Count("Access-Control-Allow-Origin"), 1u) << c.extra;
  }
  // The banner and the status text the same way.
  EXPECT_EQ(Request(srv.BoundPort(), "GET", "/", "Origin: http://x\r\n").body, TdmTSHttpServer::Banner);
}

// A browser's preflight is allowed with the headers it asks for; an OPTIONS that is no preflight
// keeps getting the banner.
TEST_F(HttpServer, PreflightLetsTheBrowserProceed) {
  const std::string ask =
      "Origin: http://127.0.0.1:8000\r\nAccess-Control-Request-Method: GET\r\n"
      "Access-Control-Request-Headers: x-requested-with,cache-control,content-type\r\n";
  HttpAnswer a = Request(srv.BoundPort(), "OPTIONS", "/GETCARD", ask);
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.Header("Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(a.Header("Access-Control-Allow-Headers"), "x-requested-with,cache-control,content-type");
  EXPECT_EQ(a.Header("Access-Control-Max-Age"), std::to_string(TdmTSHttpServer::PreflightMaxAgeSeconds));
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(a.Header("Cache-Control"), "no-store");
  EXPECT_EQ(a.Count("Access-Control-Allow-Private-Network"), 0u);

  // A public site's page asking for this machine.
  a = Request(srv.BoundPort(), "OPTIONS", "/GETCARD",
              "Origin: https://clinica.example\r\nAccess-Control-Request-Method: GET\r\n"
              "Access-Control-Request-Private-Network: true\r\n");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(a.Count("Access-Control-Allow-Headers"), 0u);

  for (const char* extra : {"", "Origin: http://127.0.0.1:8000\r\n"}) {
    a = Request(srv.BoundPort(), "OPTIONS", "/GETCARD", extra);
    EXPECT_EQ(a.status, 200) << extra;
    EXPECT_EQ(a.body, TdmTSHttpServer::Banner) << extra;
  }
}

// Stop closes the connections, whatever their clients do, instead of waiting for them.
TEST_F(HttpServer, StopClosesConnectionsWhateverTheClientsDo) {
  srv.SetDataCard("card");
  const int idle = Open();
  const int halfHead = Open();
  ASSERT_TRUE(SendAll(halfHead, "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Par"));
  const int keptAlive = Open();
  ASSERT_TRUE(SendAll(keptAlive, kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(keptAlive, 1)).size(), 1u);
  const int endlessBody = Open();
  ASSERT_TRUE(SendAll(endlessBody, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\nabc"));
  const int trickle = Open();
  std::atomic<bool> stopTrickle{false};
  std::thread trickler([&] {
    const std::string req = "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(2000, 's');
    for (char ch : req) {
      if (stopTrickle || !SendAll(trickle, std::string_view(&ch, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // A hang detector, not a timing goal.
  auto stopped = std::async(std::launch::async, [this] { srv.Stop(); });
  const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stopTrickle = true;
  trickler.join();
  ASSERT_TRUE(returned) << "Stop waited for a client";
  EXPECT_FALSE(srv.Active());
  for (int fd : {idle, halfHead, keptAlive, endlessBody, trickle}) EXPECT_TRUE(ClosedByServer(fd, 10000)) << fd;

  // The port is free again at once.
  StartServer();
  EXPECT_EQ(Get("/GETCARD"), "card");
}

// Every slot taken (the most each address may hold, from as many addresses as it takes): a further
// connection waits in the listen queue and is served once others close.
TEST_F(HttpServer, ConnectionsBeyondTheLimitWaitTheirTurn) {
  srv.SetDataCard("card");
  const unsigned addresses = TdmTSHttpServer::MaxConnections / TdmTSHttpServer::MaxConnectionsPerAddress;
  std::vector<int> held;
  for (unsigned i = 0; i < TdmTSHttpServer::MaxConnections; ++i) {
    int fd = ConnectLocal(srv.BoundPort(), ClientAddress(i % addresses).c_str());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Each held connection is taken by the server (answered), so the next one is over the limit.
  for (int fd : held) ASSERT_TRUE(SendAll(fd, "GET /PROFILE HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int fd : held) ASSERT_EQ(ParseAnswers(Receive(fd, 1)).size(), 1u);
  const int waiting = ConnectLocal(srv.BoundPort(), ClientAddress(addresses).c_str());
  ASSERT_GE(waiting, 0);
  fds.push_back(waiting);
  ASSERT_TRUE(SendAll(waiting, kGetCard));
  EXPECT_TRUE(ParseAnswers(Receive(waiting, 1, 300)).empty()) << "served beyond the limit";
  for (int fd : held) ::close(fd);
  auto answers = ParseAnswers(Receive(waiting, 1, 10000));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "card");
}

// One address holding all it may (kept-alive connections, each answered once) leaves the others
// served at once; its own further connections are closed as they open.
TEST_F(HttpServer, OneAddressHoldsAQuarterOfTheSlots) {
  srv.SetDataCard("card");
  const unsigned quota = TdmTSHttpServer::MaxConnectionsPerAddress;
  std::vector<int> hog;
  for (unsigned i = 0; i < quota; ++i) {
    int fd = ConnectLocal(srv.BoundPort(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    hog.push_back(fd);
    fds.push_back(fd);
  }
  // Each of them served, so all are taken by the server, none waiting in the queue (a connection
  // may reach the queue late, when its handshake's last packet is dropped and sent again).
  for (int fd : hog) ASSERT_TRUE(SendAll(fd, kGetCard));
  for (int fd : hog) ASSERT_EQ(ParseAnswers(Receive(fd, 1)).size(), 1u);
  for (int extra = 0; extra < 3; ++extra) {
    int fd = ConnectLocal(srv.BoundPort(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    SendAll(fd, kGetCard);
    bool closed = false;
    std::string raw = Receive(fd, 0, 5000, &closed);
    EXPECT_TRUE(closed) << "connection over the quota kept open";
    EXPECT_EQ(raw.find("card"), std::string::npos);
  }
  // Another address: answered, also on several connections at once.
  std::vector<int> others;
  for (int i = 0; i < 8; ++i) {
    int fd = ConnectLocal(srv.BoundPort(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    others.push_back(fd);
    fds.push_back(fd);
    ASSERT_TRUE(SendAll(fd, kGetCard));
  }
  for (int fd : others) {
    auto answers = ParseAnswers(Receive(fd, 1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "card");
  }
  // Once the hog lets one go, the address gets a slot again.
  ::shutdown(hog.front(), SHUT_RDWR);
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    HttpAnswer a = Exchange(srv.BoundPort(), kGetCard, "127.0.0.2");
    served = a.status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
}

// With no descriptor left in the process, connections queue up; once descriptors are free again
// the server answers at once.
TEST_F(HttpServer, AnswersAgainOnceDescriptorsAreFree) {
  srv.SetDataCard("card");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> hoard;
  {
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // From several addresses, so the descriptors run out before any address's share of the slots.
    for (unsigned i = 0;; ++i) {
      int fd = ConnectLocal(srv.BoundPort(), ClientAddress(i % 4).c_str());
      if (fd < 0) break;
      hoard.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (int fd : hoard) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(hoard.empty());
  // An address of its own: the server may not have seen every hoarded connection close yet.
  int fd = ConnectLocal(srv.BoundPort(), ClientAddress(4).c_str());
  ASSERT_GE(fd, 0);
  fds.push_back(fd);
  ASSERT_TRUE(SendAll(fd, kGetCard));
  auto answers = ParseAnswers(Receive(fd, 1, 10000));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "card");
}

// Stop with every slot taken, idle and kept-alive connections from several addresses: it closes
// them all instead of waiting for them.
TEST_F(HttpServer, StopClosesEverySlotAtOnce) {
  srv.SetDataCard("card");
  const unsigned addresses = TdmTSHttpServer::MaxConnections / TdmTSHttpServer::MaxConnectionsPerAddress;
  std::vector<int> held;
  for (unsigned i = 0; i < TdmTSHttpServer::MaxConnections; ++i) {
    int fd = ConnectLocal(srv.BoundPort(), ClientAddress(i % addresses).c_str());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    fds.push_back(fd);
  }
  for (size_t i = 0; i < held.size(); i += 2) ASSERT_TRUE(SendAll(held[i], kGetCard));
  for (size_t i = 0; i < held.size(); i += 2) ASSERT_EQ(ParseAnswers(Receive(held[i], 1)).size(), 1u);
  auto stopped = std::async(std::launch::async, [this] { srv.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop waited for a client";
  EXPECT_FALSE(srv.Active());
  size_t open = 0;
  for (int fd : held) open += ClosedByServer(fd, 5000) ? 0 : 1;
  EXPECT_EQ(open, 0u);
  StartServer();
  EXPECT_EQ(Get("/GETCARD"), "card");
}

// The connection timeout shortened, as tests may.
class HttpServerShortTimeout : public HttpServer {
 protected:
  void SetUp() override {
    srv.SetConnectionTimeout(1);
    StartServer();
  }
};

// Connections with nothing under way close once they have been quiet for the timeout: one that
// never sent a byte, one kept alive after its answer, one whose head stopped half way.
TEST_F(HttpServerShortTimeout, QuietConnectionsCloseAfterTheTimeout) {
  srv.SetDataCard("card");
  const int idle = Open();
  const int keptAlive = Open();
  ASSERT_TRUE(SendAll(keptAlive, kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(keptAlive, 1)).size(), 1u);
  const int halfHead = Open();
  ASSERT_TRUE(SendAll(halfHead, "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Par"));
  for (int fd : {idle, keptAlive, halfHead}) EXPECT_TRUE(ClosedByServer(fd, 10000)) << fd;
  EXPECT_EQ(Get("/GETCARD"), "card");
}

// A client that half-closes, after whole requests or in the middle of one (a head cut short, a
// body shorter than announced), on a fresh or a kept-alive connection, gets the answers to its
// whole requests, and the connection ends (at the latest once quiet for the timeout).
TEST_F(HttpServerShortTimeout, HalfClosedClientGetsItsAnswersThenTheEnd) {
  srv.SetDataCard("card");
  const std::string partialBody = "POST /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab";
  struct Case {
    std::string before;  // whole requests
    std::string unfinished;
  } cases[] = {
      {kGetCard, ""},
      {kGetCard + kGetCard + kGetCard, ""},
      {"", "GET /GETC"},
      {"", "GET /GETCARD HTTP/1.1\r\nHost: x\r\n"},
      {"", partialBody},
      {"", "GET /GETCARD HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
      {"", "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"},
      {kGetCard, "GET /GETC"},
      {kGetCard, partialBody},
      {kGetCard + kGetCard, "GET /STATUS HTTP/1.1\r\nHost"},
  };
  struct Open {
    int fd;
    size_t whole;  // answers still to come
    std::string what;
  };
  std::vector<Open> open;  // every case at once: each may take the whole timeout to end
  for (bool keptAlive : {false, true}) {
    for (const auto& c : cases) {
      if (keptAlive && c.before.empty()) continue;
      const std::string what = std::string(keptAlive ? "kept " : "") + c.before.substr(0, 4) + "+" + c.unfinished;
      int fd = HttpServer::Open();
      size_t whole = c.before.size() / kGetCard.size();
      if (keptAlive) {  // the whole requests answered before the unfinished one is sent
        ASSERT_TRUE(SendAll(fd, c.before));
        ASSERT_EQ(ParseAnswers(Receive(fd, whole)).size(), whole) << what;
        whole = 0;
        ASSERT_TRUE(SendAll(fd, c.unfinished));
      } else {
        ASSERT_TRUE(SendAll(fd, c.before + c.unfinished));
      }
      ::shutdown(fd, SHUT_WR);
      open.push_back({fd, whole, what});
    }
  }
  for (const Open& o : open) {
    bool closed = false;
    auto answers = ParseAnswers(Receive(o.fd, 0, 10000, &closed));
    EXPECT_TRUE(closed) << o.what;
    size_t cards = 0;
    for (const auto& a : answers) cards += a.body == "card" ? 1 : 0;
    EXPECT_EQ(cards, o.whole) << o.what;
  }
  EXPECT_EQ(Get("/GETCARD"), "card");
}

// ---------------------------------------------------------------- port, start and stop

// SetPort stops accepting but keeps the socket: a connection made meanwhile waits in its queue
// and is answered once Start has run; a connection open before is served until that Start, then
// closed.
TEST_F(HttpServer, SettingTheSamePortKeepsConnectionsWaitingUntilStart) {
  srv.SetDataCard("card");
  const uint16_t port = srv.BoundPort();
  const int kept = Open();
  ASSERT_TRUE(SendAll(kept, kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(kept, 1)).size(), 1u);

  srv.SetPort(port);
  EXPECT_FALSE(srv.Active());
  const int waiting = ConnectLocal(port);
  ASSERT_GE(waiting, 0) << "refused while the server restarts";
  fds.push_back(waiting);
  ASSERT_TRUE(SendAll(waiting, kGetCard));
  EXPECT_TRUE(ParseAnswers(Receive(waiting, 1, 300)).empty()) << "answered before Start";
  ASSERT_TRUE(SendAll(kept, kGetCard));
  auto answers = ParseAnswers(Receive(kept, 1));
  ASSERT_EQ(answers.size(), 1u) << "an open connection is served until Start";
  EXPECT_EQ(answers[0].body, "card");

  srv.Start();
  EXPECT_EQ(srv.BoundPort(), port);
  answers = ParseAnswers(Receive(waiting, 1));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "card");
  EXPECT_TRUE(ClosedByServer(kept, 5000));
}

// A connection the server had taken before a restart, whose request comes during it, is answered
// by the old server before Start ends it.
TEST_F(HttpServer, RestartAnswersWhatTheOldServerHadTaken) {
  srv.SetDataCard("card");
  const uint16_t port = srv.BoundPort();
  const int fd = Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // taken by the server
  srv.SetPort(port);
  ASSERT_TRUE(SendAll(fd, kGetCard));
  srv.Start();
  bool closed = false;
  const auto answers = ParseAnswers(Receive(fd, 0, 5000, &closed));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "card");
  EXPECT_TRUE(closed);
}

// Another port: the old one keeps listening until Start has bound the new one, and then goes.
TEST_F(HttpServer, SettingAnotherPortMovesAtStart) {
  const uint16_t old = srv.BoundPort();
  const uint16_t next = FreePort();
  srv.SetPort(next);
  EXPECT_FALSE(srv.Active());
  const int waiting = ConnectLocal(old);
  EXPECT_GE(waiting, 0) << "the old port refused before the new one listens";
  if (waiting >= 0) ::close(waiting);
  EXPECT_LT(ConnectLocal(next), 0);
  srv.Start();
  EXPECT_EQ(srv.BoundPort(), next);
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
  EXPECT_LT(ConnectLocal(old), 0);
}

TEST_F(HttpServer, TextsSurviveStopAndStart) {
  srv.SetDataCard("card");
  srv.Stop();
  srv.Start();
  EXPECT_EQ(Get("/GETCARD"), "card");
}

TEST(HttpServerPort, PortInUseFailsNamingThePort) {
  auto other = std::make_unique<TcpPeer>();  // another program listening on the port
  const uint16_t port = other->port;
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(port);
  try {
    srv.Start();
    FAIL() << "Start should fail";
  } catch (const std::runtime_error& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find("porta " + std::to_string(port)), std::string::npos) << msg;
    EXPECT_NE(msg.find("in uso"), std::string::npos) << msg;
  }
  EXPECT_FALSE(srv.Active());
  // Once the other program has gone, the next start takes the port.
  other.reset();
  srv.Start();
  EXPECT_TRUE(srv.Active());
  EXPECT_EQ(srv.BoundPort(), port);
}

// The reason given is the one the bind itself gave.
TEST(HttpServerPort, BindFailureGivesTheBindsReason) {
  struct Case {
    const char* address;
    const char* reason;
  } cases[] = {
      {"192.0.2.1", "indirizzo di ascolto non valido: 192.0.2.1"},  // no address of this machine
      {"127.0.0.256", "indirizzo di ascolto non valido: 127.0.0.256"},
  };
  for (const auto& c : cases) {
    TdmTSHttpServer srv;
    srv.SetBindAddress(c.address);
    srv.SetPort(FreePort());
    try {
      srv.Start();
      ADD_FAILURE() << c.address << ": Start should fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_FALSE(srv.Active());
  }
}

// A start that fails on a new port lets the old one go too: the server is stopped.
TEST(HttpServerPort, FailedMoveLetsTheOldPortGo) {
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(0);
  srv.Start();
  const uint16_t old = srv.BoundPort();
  TcpPeer other;
  srv.SetPort(other.port);
  EXPECT_THROW(srv.Start(), std::runtime_error);
  EXPECT_FALSE(srv.Active());
  EXPECT_LT(ConnectLocal(old), 0);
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
