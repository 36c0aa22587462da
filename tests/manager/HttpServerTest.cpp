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

TEST_F(HttpServer, HandlerErrorIsLoggedAndTheServerGoesOn) {
  LogWatch log;
  srv.SetOnCommandClear([](TdmTSHttpServer*) { throw std::runtime_error("Costrutto IF non valido"); });
  HttpAnswer a = Request(srv.BoundPort(), "GET", "/CLEAR");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Count("Access-Control-Allow-Origin"), 1u);
  EXPECT_EQ(log.Count("HTTP ERROR: Costrutto IF non valido"), 1);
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

// A client that closes its sending side right after its request(s) still gets the answers.
TEST_F(HttpServer, HalfClosedClientGetsItsAnswers) {
  srv.SetDataCard("card");
  for (int requests : {1, 2}) {
    int fd = Open();
    std::string req;
    for (int i = 0; i < requests; ++i) req += kGetCard;
    ASSERT_TRUE(SendAll(fd, req));
    ::shutdown(fd, SHUT_WR);
    auto answers = ParseAnswers(Receive(fd, static_cast<size_t>(requests)));
    ASSERT_EQ(answers.size(), static_cast<size_t>(requests));
    for (const auto& a : answers) EXPECT_EQ(a.body, "card");
  }
}

// Requests that are no HTTP get an error status and the connection closed; the server goes on.
TEST_F(HttpServer, UnparsableRequestsGetAnErrorAndAreClosed) {
  struct Case {
    const char* request;
    int status;
  } cases[] = {
      {"GET / FOO\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET /GETCARD HTTP/1.1\r\nNoColonHere\r\n\r\n", 400},
      {"GET /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET /GETCARD HTTP/9.9\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    int fd = Open();
    ASSERT_TRUE(SendAll(fd, c.request));
    bool closed = false;
    std::string raw = Receive(fd, 0, 5000, &closed);
    EXPECT_EQ(raw.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.request << raw;
    EXPECT_EQ(raw.find(TdmTSHttpServer::Banner), std::string::npos) << c.request;
    EXPECT_TRUE(closed) << c.request;
  }
  // A line that is not a request line at all: closed without an answer.
  int fd = Open();
  ASSERT_TRUE(SendAll(fd, "GARBAGE\r\n\r\n"));
  EXPECT_TRUE(ClosedByServer(fd, 5000));
  EXPECT_EQ(Get("/PROFILE"), "NOT YET IMPLEMENTED");
}

// The request line and headers must fit the connection's memory: a flood of header lines, or one
// endless header, gets an error answer and the connection closed, and others are served.
TEST_F(HttpServer, HeaderFloodIsClosedAtTheCap) {
  srv.SetDataCard("card");
  const std::string line = "X-Flood: " + std::string(99, 'a') + "\r\n";
  for (bool oneLine : {false, true}) {
    int fd = Open();
    ASSERT_TRUE(SendAll(fd, "GET /GETCARD HTTP/1.1\r\nHost: x\r\n"));
    if (oneLine) SendAll(fd, "X-Long: ");
    // Sending stops when the server has closed, or after far more than the cap: 16 MiB.
    size_t sent = 0;
    std::string chunk;
    for (int i = 0; i < 64; ++i) chunk += oneLine ? std::string(line.size(), 'b') : line;
    while (sent < (16u << 20) && SendAll(fd, chunk)) {
      sent += chunk.size();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // the answer (or the close) has come
    }
    bool closed = false;
    std::string raw = Receive(fd, 0, 5000, &closed);
    // The error answer may be lost to the reset of a connection whose input was not read.
    if (!raw.empty()) {
      EXPECT_EQ(raw.rfind("HTTP/1.1 431", 0), 0u) << raw.substr(0, 80);
    }
    EXPECT_TRUE(closed || raw.rfind("HTTP/1.1 431", 0) == 0);
    EXPECT_LT(sent, 16u << 20) << "the server kept reading";
    EXPECT_EQ(Get("/GETCARD"), "card");
  }
}

// A head within the cap is served (a browser's usual headers plus a few KiB more); one as large as
// the connection's memory is refused.
TEST_F(HttpServer, HeadsAreServedUpToTheCap) {
  srv.SetDataCard("card");
  const std::string browser =
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: it-IT,it;q=0.8,en-US;q=0.5,en;q=0.3\r\nAccept-Encoding: gzip, deflate\r\n"
      "Origin: http://192.168.1.20\r\nReferer: http://192.168.1.20/accettazione.html\r\n"
      "Connection: keep-alive\r\nCookie: s=" +
      std::string(2500, 'c') + "\r\n";
  HttpAnswer a = Request(srv.BoundPort(), "GET", "/GETCARD", browser);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "card");
  const std::string tooLong = "X-Big: " + std::string(TdmTSHttpServer::ConnectionMemory, 'b') + "\r\n";
  EXPECT_EQ(Request(srv.BoundPort(), "GET", "/GETCARD", tooLong).status, 431);
}

// A request head of exactly `size` bytes, its bulk in the given shape.
std::string HeadOfSize(size_t size, const std::string& shape) {
  std::string head = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n";
  const size_t end = 2;    // the blank line
  if (shape == "lines") {  // many short header lines, as a flood of small headers
    for (int i = 0; head.size() + end + 40 + 9 < size; ++i)
      head += "X-H" + std::to_string(10000 + i) + ": vvvvvvvvvvvvvvvvvvvvvvvv\r\n";
    head += "X-Pad: " + std::string(size - head.size() - end - 9, 'p') + "\r\n";
  } else if (shape == "tiny lines" || shape == "tiny cookies") {  // entries of 8 to 10 bytes
    const bool cookies = shape == "tiny cookies";
    std::string bulk = cookies ? "Cookie: " : "";
    for (int i = 0; head.size() + bulk.size() + end + 24 < size; ++i)
      bulk += cookies ? "c" + std::to_string(i % 1000) + "=1; " : "X" + std::to_string(i % 100000) + ":v\r\n";
    if (cookies) bulk += "z=1\r\n";
    head += bulk + "X-Pad: " + std::string(size - head.size() - bulk.size() - end - 9, 'p') + "\r\n";
  } else {  // one long field: a cookie (copied and split by the server) or another header
    const std::string name = shape == "cookie" ? "Cookie: s=" : "X-Big: ";
    head += name + std::string(size - head.size() - end - name.size() - 2, 'b') + "\r\n";
  }
  head += "\r\n";
  return head;
}

size_t StatusLines(const std::string& raw) {
  size_t n = 0;
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

// Heads up to the cap are served in every usual shape and in floods of small entries (a single
// field or cookie of the whole cap, hundreds of lines, thousands of tiny cookies or lines); every
// larger head gets one "431", once, and the connection closed, also where it nearly fills the
// connection's memory.
TEST_F(HttpServer, HeadsAtTheLimits) {
  srv.SetDataCard("card");
  const size_t cap = TdmTSHttpServer::MaxHeadBytes;
  // Every shape up to the cap itself, tiny entries too (about 2,000 of them at the cap).
  const std::vector<size_t> sizes = {6490, 7202, 8192, 12000, cap - 1, cap};
  for (const std::string shape : {"field", "cookie", "lines", "tiny lines", "tiny cookies"}) {
    for (size_t size : sizes) {
      std::string head = HeadOfSize(size, shape);
      ASSERT_EQ(head.size(), size) << shape;
      HttpAnswer a = Exchange(srv.BoundPort(), head);
      EXPECT_EQ(a.status, 200) << shape << " " << size;
      EXPECT_EQ(a.body, "card") << shape << " " << size;
    }
  }
  // A cookie of 8 KiB in the usual many pairs, beside a browser's other headers.
  std::string cookie = "Cookie: ";
  for (int i = 0; cookie.size() < 8 * 1024 - 40; ++i) cookie += "_pref" + std::to_string(i) + "=a1b2c3d4e5f6g7; ";
  HttpAnswer a = Request(srv.BoundPort(), "GET", "/GETCARD", cookie + "\r\nUser-Agent: Mozilla/5.0\r\n");
  EXPECT_EQ(a.status, 200);
  // Over the cap: every size just past it, then sizes up to past the connection's memory, falling
  // on the library's own limits too.
  for (const std::string shape : {"field", "lines"}) {
    for (size_t size = cap + 1; size < TdmTSHttpServer::ConnectionMemory + 1024;
         size += size < cap + 64 ? 1 : (size < 2 * cap ? 40 : 456)) {
      int fd = ConnectLocal(srv.BoundPort());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(SendAll(fd, HeadOfSize(size, shape)));
      bool closed = false;
      std::string raw = Receive(fd, 0, 5000, &closed);
      ::close(fd);
      ASSERT_EQ(raw.rfind("HTTP/1.1 431", 0), 0u) << shape << " " << size << ": " << raw.substr(0, 40);
      ASSERT_EQ(StatusLines(raw), 1u) << shape << " " << size;
      ASSERT_TRUE(closed) << shape << " " << size;
    }
  }
  EXPECT_EQ(Get("/GETCARD"), "card");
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

// A client that half-closes after its requests gets its answers and then the end of the stream,
// without waiting for the deadline (10 s: far beyond the wait here).
TEST_F(HttpServer, HalfClosedClientGetsTheEndOfTheStreamAtOnce) {
  srv.SetDataCard("card");
  for (int requests : {1, 2, 5}) {
    int fd = Open();
    std::string req;
    for (int i = 0; i < requests; ++i) req += kGetCard;
    ASSERT_TRUE(SendAll(fd, req));
    ::shutdown(fd, SHUT_WR);
    bool closed = false;
    auto answers = ParseAnswers(Receive(fd, 0, 5000, &closed));
    EXPECT_EQ(answers.size(), static_cast<size_t>(requests));
    EXPECT_TRUE(closed) << requests << " requests: the stream did not end";
  }
  // Half-closed in the middle of a kept-alive connection, after a first answer was read.
  int fd = Open();
  ASSERT_TRUE(SendAll(fd, kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(fd, 1)).size(), 1u);
  ::shutdown(fd, SHUT_WR);
  EXPECT_TRUE(ClosedByServer(fd, 5000));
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

// A request trickled byte by byte is cut at the deadline, however often a byte arrives.
TEST_F(HttpServer, TrickledRequestIsCutAtTheDeadline) {
  srv.Stop();
  srv.SetRequestDeadline(1);
  StartServer();
  int fd = Open();
  const std::string req = "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(300, 's') + "\r\n\r\n";
  bool cut = false;
  for (char ch : req) {  // 300 bytes, one every 50 ms: 15 s if it were let through
    if (!SendAll(fd, std::string_view(&ch, 1))) {
      cut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      bool closed = false;
      std::string raw = Receive(fd, 0, 1000, &closed);
      EXPECT_EQ(raw.find("200 OK"), std::string::npos);
      cut = closed;
      break;
    }
  }
  EXPECT_TRUE(cut) << "the trickle was let through";
  srv.SetDataCard("card");
  EXPECT_EQ(Get("/GETCARD"), "card");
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

// One address holding all it may (idle connections that never send a byte) leaves the others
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
  // The last of them is served, so all are taken by the server, not waiting in the queue.
  ASSERT_TRUE(SendAll(hog.back(), kGetCard));
  ASSERT_EQ(ParseAnswers(Receive(hog.back(), 1)).size(), 1u);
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

// A client that half-closes while a request is unfinished (a head cut short, a body shorter than
// announced), with or without whole requests before it on the connection, gets the answers to the
// whole ones and then the end of the stream, without waiting for the deadline (10 s: far beyond
// the wait here), whether the end came with the last bytes or after them.
TEST_F(HttpServer, HalfClosedUnfinishedRequestEndsAtOnce) {
  srv.SetDataCard("card");
  const std::string partialBody = "POST /GETCARD HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab";
  struct Case {
    std::string before;  // whole requests, answered first
    std::string unfinished;
  } cases[] = {
      {"", "GET /GETC"},
      {"", "GET /GETCARD HTTP/1.1\r\nHost: x\r\n"},
      {"", partialBody},
      {"", "GET /GETCARD HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
      {"", "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"},
      {kGetCard, "GET /GETC"},
      {kGetCard, partialBody},
      {kGetCard + kGetCard, "GET /STATUS HTTP/1.1\r\nHost"},
  };
  for (bool pause : {false, true}) {
    for (bool keptAlive : {false, true}) {
      for (const auto& c : cases) {
        if (keptAlive && c.before.empty()) continue;
        const std::string what = (pause ? "paused " : "") + std::string(keptAlive ? "kept " : "") + c.unfinished;
        int fd = Open();
        const size_t whole = c.before.size() / kGetCard.size();
        if (keptAlive) {  // the whole requests answered before the unfinished one is sent
          ASSERT_TRUE(SendAll(fd, c.before));
          ASSERT_EQ(ParseAnswers(Receive(fd, whole)).size(), whole) << what;
          ASSERT_TRUE(SendAll(fd, c.unfinished));
        } else {
          ASSERT_TRUE(SendAll(fd, c.before + c.unfinished));
        }
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::shutdown(fd, SHUT_WR);
        bool closed = false;
        auto answers = ParseAnswers(Receive(fd, 0, 5000, &closed));
        EXPECT_TRUE(closed) << what;
        size_t cards = 0;
        for (const auto& a : answers) cards += a.body == "card" ? 1 : 0;
        EXPECT_EQ(cards, keptAlive ? 0 : whole) << what;
      }
    }
  }
  EXPECT_EQ(Get("/GETCARD"), "card");
}

// ---------------------------------------------------------------- port, start and stop

TEST_F(HttpServer, SettingThePortStopsTheServerUntilStart) {
  uint16_t old = srv.BoundPort();
  uint16_t next = FreePort();
  srv.SetPort(next);
  EXPECT_FALSE(srv.Active());
  EXPECT_LT(ConnectLocal(old), 0);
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
