// Reading a request head before the HTTP library does: where it ends, what the library will make
// of it, and the answers the server writes itself.
#include "outputs/HttpHeadScan.h"

#include <gtest/gtest.h>

#include <string>

#include "HttpTestClient.h"

using namespace httphead;

namespace {

// The head's length when `bytes` arrive in one piece, and when they arrive one byte at a time.
size_t EndAtOnce(std::string_view bytes) { return THeadFinder().Feed(bytes); }
size_t EndByteByByte(std::string_view bytes) {
  THeadFinder f;
  for (size_t n = 1; n <= bytes.size(); ++n)
    if (size_t end = f.Feed(bytes.substr(0, n))) return end;
  return 0;
}

}  // namespace

// Lines end as the library ends them: CR LF or a bare LF, never a CR alone; blank lines before
// the request line are skipped; a line that starts with a NUL byte counts as blank.
TEST(HttpHeadScan, FindsTheEndOfTheHeadAsTheLibraryDoes) {
  struct Case {
    std::string bytes;
    size_t end;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27},
      {"GET / HTTP/1.1\nHost: x\n\n", 24},
      {"GET / HTTP/1.1\r\nHost: x\n\r\n", 26},
      {"GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 18},  // a pipelined request behind it
      {"\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", 23},                  // blank lines first
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 26},                 // a lone CR is text
      {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", 25},
      {std::string("GET / HTTP/1.1\r\n\0rest\r\n", 23), 23},  // NUL first: the library's blank line
      {std::string("\0\r\nGET / HTTP/1.1\r\n\r\n", 21), 21},
      {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", 0},  // the CR LF may be arriving
      {"\r\n\r\n\r\n", 0},                     // blank lines alone end nothing
      {"GET / HTTP/1.1\r\r\r\r", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndAtOnce(c.bytes), c.end) << testing::PrintToString(c.bytes);
    EXPECT_EQ(EndByteByByte(c.bytes), c.end) << testing::PrintToString(c.bytes);
  }
}

// The records the library keeps for a head: a header line, a cookie (each piece between ';' or
// ','), a query argument; and what its cookie copy, folded lines and our answer's echo take.
TEST(HttpHeadScan, CountsWhatTheLibraryRecords) {
  struct Case {
    std::string head;
    size_t entries;
    size_t memoryBeyondEntries;  // besides the records and the answer's head
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 0, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", 2, 0},
      {"GET /?a=1&b=2&c HTTP/1.1\r\n\r\n", 3, 0},
      {"GET /? HTTP/1.1\r\n\r\n", 1, 0},
      {"GET /x HTTP/1.1\r\nCookie: a=1; b=2; c=3\r\n\r\n", 1 + 3, 16},
      {"GET /x HTTP/1.1\r\nCookie: ;;;;\r\n\r\n", 1 + 5, 16},  // empty pieces are records too
      {"GET /x HTTP/1.1\r\nCookie: " + std::string(20, ',') + "\r\n\r\n", 1 + 21, 32},
      // Only the first cookie header is parsed.
      {"GET /x HTTP/1.1\r\ncookie: a=1\r\nCookie: b;c;d\r\n\r\n", 2 + 1, 16},
      // A folded line lengthens the name it follows ("X-A" + "more" + NUL in a block of 16).
      {"GET / HTTP/1.1\r\nX-A: 1\r\n more\r\n\r\n", 1, 16},
      {"GET / HTTP/1.1\r\nX-A: 1\r\n\t" + std::string(40, 'm') + "\r\n \r\n\r\n", 1, 48},
      // Our preflight answer repeats the asked headers.
      {"OPTIONS / HTTP/1.1\r\nAccess-Control-Request-Headers: x-a,x-b\r\n\r\n", 1, 7},
  };
  for (const auto& c : cases) {
    const THeadCost cost = Examine(c.head);
    EXPECT_EQ(cost.headBytes, c.head.size()) << c.head;
    EXPECT_EQ(cost.entries, c.entries) << c.head;
    EXPECT_EQ(cost.memory, c.entries * kEntryBytes + kAnswerHeadBytes + c.memoryBeyondEntries) << c.head;
    EXPECT_TRUE(cost.wellFormed) << c.head;
    EXPECT_LE(cost.memory, MemoryBound(cost.headBytes)) << c.head;
  }
}

// Whether the library takes the request line and every header line; when it does, how it judges
// the stated body length (the same number parse the library makes, first header of the name
// only, none at all when "Transfer-Encoding" is there).
TEST(HttpHeadScan, JudgesTheHeadAsTheLibraryDoes) {
  struct Case {
    std::string head;
    bool wellFormed;
    TBodyLength length;
  } cases[] = {
      {"GET / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", true, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nContent-Length:\t007\r\n\r\n", true, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", true, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", true, TBodyLength::TooLarge},
      {"GET / HTTP/1.1\r\ncontent-length: 99999999999999999999999\r\n\r\n", true, TBodyLength::TooLarge},
      {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: 5 \r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true, TBodyLength::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: x\r\n\r\n", true, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n", true, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nContent-Length : x\r\n\r\n", true, TBodyLength::Fine},       // another name
      {"GET / HTTP/1.1\r\nContent-Length: x\r\n y\r\n\r\n", true, TBodyLength::Fine},  // folded: "Content-Lengthy"
      {std::string("GET / HTTP/1.1\r\nContent-Length: 5\0x\r\n\r\n", 39), true, TBodyLength::Fine},
      // Faults the library answers (or closes) itself, once, before it looks at the length.
      {"GET / FOO\r\nContent-Length: x\r\n\r\n", false, TBodyLength::Fine},
      {"GET / HTTP/9.9\r\nContent-Length: x\r\n\r\n", false, TBodyLength::Fine},
      {"GET / HTTP/1.1 \r\nContent-Length: x\r\n\r\n", false, TBodyLength::Fine},
      {"GET /\r\n\r\n", false, TBodyLength::Fine},
      {" / HTTP/1.1\r\n\r\n", false, TBodyLength::Fine},
      {"GARBAGE\r\n\r\n", false, TBodyLength::Fine},
      {"GET / HTTP/1.1\r\nNoColon\r\nContent-Length: x\r\n\r\n", false, TBodyLength::Fine},
      {std::string("GET / HTTP/1.1\r\nX\0: y\r\n\r\n", 25), false, TBodyLength::Fine},
      {"GET  /a b  HTTP/1.0\r\n\r\n", true, TBodyLength::Fine},
  };
  for (const auto& c : cases) {
    const THeadCost cost = Examine(c.head);
    EXPECT_EQ(cost.wellFormed, c.wellFormed) << testing::PrintToString(c.head);
    EXPECT_EQ(cost.bodyLength, c.length) << testing::PrintToString(c.head);
  }
}

// The worst heads of each shape, up to 16 KiB: the estimate stays under its bound, and the bound
// under what the roomy memory's free half holds.
TEST(HttpHeadScan, WorstShapesStayWithinTheBound) {
  const size_t cap = 16 * 1024;
  const std::string start = "GET /x HTTP/1.1\r\n";
  std::vector<std::string> heads = {
      start + "Cookie: " + std::string(cap - start.size() - 12, ';') + "\r\n\r\n",
      "GET /?" + std::string(cap - 19, '&') + " HTTP/1.1\r\n\r\n",
  };
  std::string lines = start;
  while (lines.size() + 5 <= cap - 2) lines += "a:\n\t\n";
  heads.push_back(lines + "\r\n");
  std::string tiny = start;
  while (tiny.size() + 3 <= cap - 2) tiny += "a:\n";
  heads.push_back(tiny + "\r\n");
  for (const auto& h : heads) {
    ASSERT_LE(h.size(), cap);
    const THeadCost cost = Examine(h);
    EXPECT_EQ(EndAtOnce(h), h.size());
    EXPECT_LE(cost.memory, MemoryBound(cost.headBytes));
    EXPECT_TRUE(FitsConnection(cost, 2304 * 1024));
    EXPECT_FALSE(FitsConnection(cost, 32 * 1024, 2));
  }
}

// A connection memory takes a head when the head and its records fit a share of each half.
TEST(HttpHeadScan, FitsByHeadAndRecords) {
  THeadCost cost;
  cost.headBytes = 8000;
  cost.memory = 8000;
  EXPECT_TRUE(FitsConnection(cost, 32 * 1024, 2));
  cost.headBytes = 9000;
  EXPECT_FALSE(FitsConnection(cost, 32 * 1024, 2));
  EXPECT_TRUE(FitsConnection(cost, 32 * 1024, 1));
  cost.headBytes = 100;
  cost.memory = 9000;
  EXPECT_FALSE(FitsConnection(cost, 32 * 1024, 2));
  cost.memory = 17000;
  EXPECT_FALSE(FitsConnection(cost, 32 * 1024, 1));
}

// The server's own answers: one whole head, a body of the stated length, the headers every
// answer carries, the connection closed after it.
TEST(HttpHeadScan, RefusalsAreWholeAnswers) {
  struct Case {
    unsigned status;
    const char* line;
  } cases[] = {
      {400, "HTTP/1.1 400 Bad Request"},
      {413, "HTTP/1.1 413 Content Too Large"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large"},
      {503, "HTTP/1.1 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    const std::string raw = RefusalAnswer(c.status, 1797724800);
    EXPECT_EQ(raw.rfind(std::string(c.line) + "\r\n", 0), 0u) << raw;
    std::string rest;
    auto answers = nettest::ParseAnswers(raw, &rest);
    ASSERT_EQ(answers.size(), 1u) << raw;
    EXPECT_EQ(rest, "");
    const auto& a = answers[0];
    EXPECT_EQ(a.status, static_cast<int>(c.status));
    EXPECT_EQ(a.Header("Date"), "Sun, 20 Dec 2026 00:00:00 GMT");
    EXPECT_EQ(a.Header("Connection"), "close");
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(a.Header("Cache-Control"), "no-store");
    EXPECT_EQ(a.Count("Content-Length"), 1u);
    EXPECT_NE(a.body.find("</html>"), std::string::npos);
    EXPECT_EQ(a.Count("Retry-After"), c.status == 503 ? 1u : 0u);
  }
  EXPECT_NE(RefusalAnswer(400, 0).find("wrong value for <b>Content-Length</b>"), std::string::npos);
  EXPECT_NE(RefusalAnswer(413, 0).find("too large value for <b>Content-Length</b>"), std::string::npos);
  EXPECT_NE(RefusalAnswer(431, 0).find("Your HTTP header was too big"), std::string::npos);
}
