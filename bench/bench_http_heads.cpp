// Which request heads the HTTP output answers with the connection memory it has, shape by shape:
// the largest head of each shape that still gets the card, and what heads from there up to 64 KiB
// get instead (the library's 431 or 414, the 431 written twice, an end without an answer, or no
// answer at all until the connection's timeout).
// Usage: bench_http_heads [--timeout S] (the server's idle time, default 2 s; an answer that has
// not come within it and a second more is counted as none).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HttpHeads.h"
#include "LoopbackConnect.h"
#include "outputs/TSHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

using httpheads::Head;
using httpheads::kBrowser;
using httpheads::Repeat;

// A shape grows with n: the length of one field, or how many lines, cookies or arguments.
struct Shape {
  const char* name;
  const char* unit;
  std::function<std::string(size_t)> head;
  size_t most;  // an n whose head is past 64 KiB
};

std::vector<Shape> Shapes() {
  return {
      {"one header field", "bytes", [](size_t n) { return Head("X-Token: " + std::string(n, 't') + "\r\n"); }, 70000},
      {"one cookie", "bytes", [](size_t n) { return Head("Cookie: session=" + std::string(n, 'c') + "\r\n"); }, 70000},
      {"header lines", "lines",
       [](size_t n) {
         return Head(Repeat(
             n, [](size_t i) { return "X-Line-" + std::to_string(i) + ": valore-" + std::to_string(i) + "\r\n"; }));
       },
       3000},
      {"small cookies", "cookies",
       [](size_t n) {
         return Head("Cookie: " +
                     Repeat(n, [](size_t i) { return "c" + std::to_string(i) + "=v" + std::to_string(i) + "; "; }) +
                     "z=1\r\n");
       },
       6000},
      {"a browser's head with cookies", "cookies",
       [](size_t n) {
         return Head(kBrowser + "Cookie: " +
                     Repeat(n, [](size_t i) { return "_pref" + std::to_string(i) + "=a1b2c3d4e5f6g7h8i9j0; "; }) +
                     "z=1\r\n");
       },
       2500},
      {"a long address", "bytes", [](size_t n) { return Head("", "/GETCARD?q=" + std::string(n, 'q')); }, 70000},
      {"query arguments", "arguments",
       [](size_t n) {
         return Head("", "/GETCARD?" + Repeat(n, [](size_t i) {
                           return "a" + std::to_string(i) + "=" + std::to_string(i) + "&";
                         }));
       },
       6000},
  };
}

enum class TOutcome { Card, Refused, DoubleRefusal, ClosedUnanswered, Unanswered };

const char* Name(TOutcome o, const std::string& status) {
  static thread_local std::string text;
  switch (o) {
    case TOutcome::Card:
      return "the card";
    case TOutcome::Refused:
      text = status;
      return text.c_str();
    case TOutcome::DoubleRefusal:
      text = status + " twice";
      return text.c_str();
    case TOutcome::ClosedUnanswered:
      return "closed without an answer";
    case TOutcome::Unanswered:
      return "no answer until the timeout";
  }
  return "?";
}

struct Result {
  TOutcome outcome;
  std::string status;  // "431", "414", ...
};

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Sends `head` on a fresh connection from `from` and sorts what comes back.
Result Try(uint16_t port, const char* from, const std::string& head, int waitMs) {
  int fd = ConnectFrom(port, from);
  if (fd < 0) return {TOutcome::ClosedUnanswered, ""};
  std::thread sender([fd, &head] {
    size_t done = 0;
    while (done < head.size()) {
      ssize_t n = ::send(fd, head.data() + done, head.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  std::string got;
  bool closed = false;
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    if (got.rfind("HTTP/1.1 200", 0) == 0 && got.size() >= 4 && got.compare(got.size() - 4, 4, "card") == 0) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  if (got.rfind("HTTP/1.1 200", 0) == 0) return {TOutcome::Card, "200"};
  if (got.empty()) return {closed ? TOutcome::ClosedUnanswered : TOutcome::Unanswered, ""};
  const std::string status = got.size() >= 12 ? got.substr(9, 3) : got;
  return {Count(got, "HTTP/1.1 ") > 1 ? TOutcome::DoubleRefusal : TOutcome::Refused, status};
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeout = 2;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--timeout") == 0) timeout = static_cast<unsigned>(std::atoi(argv[i + 1]));
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(0);
  srv.SetConnectionTimeout(timeout);
  srv.SetDataCard("card");
  srv.Start();
  const uint16_t port = srv.BoundPort();
  const int waitMs = static_cast<int>(timeout) * 1000 + 1000;
  std::printf("connection memory %zu KiB\n", TdmTSHttpServer::ConnectionMemory / 1024);

  for (const Shape& s : Shapes()) {
    // The largest n answered with the card (the answers are taken to change only once as n grows;
    // the scan below shows where they don't).
    size_t lo = 0, hi = s.most;
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      (Try(port, "127.0.0.2", s.head(mid), waitMs).outcome == TOutcome::Card ? lo : hi) = mid;
    }
    std::printf("%s: the card up to %zu %s (a head of %zu bytes)\n", s.name, lo, s.unit, s.head(lo).size());

    // From there to a head of 64 KiB, 256 steps tried at once from 16 addresses; runs of the
    // same answer are printed as one line.
    constexpr size_t kSteps = 256;
    std::vector<size_t> ns;
    for (size_t i = 0; i <= kSteps; ++i) ns.push_back(lo + (s.most - lo) * i / kSteps);
    std::vector<Result> results(ns.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w)
      workers.emplace_back([&, w] {
        const std::string from = "127.0.1." + std::to_string(1 + w);
        for (size_t i; (i = next++) < ns.size();) results[i] = Try(port, from.c_str(), s.head(ns[i]), waitMs);
      });
    for (auto& t : workers) t.join();
    size_t runStart = 0;
    for (size_t i = 1; i <= ns.size(); ++i) {
      if (i < ns.size() && results[i].outcome == results[runStart].outcome &&
          results[i].status == results[runStart].status)
        continue;
      std::printf("  %zu-%zu %s (heads of %zu-%zu bytes): %s\n", ns[runStart], ns[i - 1], s.unit,
                  s.head(ns[runStart]).size(), s.head(ns[i - 1]).size(),
                  Name(results[runStart].outcome, results[runStart].status));
      runStart = i;
    }
  }
  srv.Stop();
  return 0;
}
