// What slow heads from one address cost every other client of the HTTP output: another address's
// answer time for "/GETCARD" (a fresh connection each, one every 5 ms for 5 s) on an idle server,
// then beside
//   64 connections from one address (its whole share) each trickling an endless head one byte per
//   millisecond, in one long line or in header lines of the usual length;
//   16 connections from one address each sending one-byte segments as fast as it can (a new
//   connection whenever the server closes one).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackConnect.h"
#include "outputs/TSHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;

bool SendByte(int fd, char c, bool wait) { return ::send(fd, &c, 1, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)) == 1; }

// One GET /GETCARD on a fresh connection from `from`, from the connect to the end of the answer,
// in ms; a negative figure when no whole answer came within 5 s.
double TimedRequest(uint16_t port, const char* from) {
  static const std::string request = "GET /GETCARD HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const auto t0 = Clock::now();
  int fd = ConnectFrom(port, from);
  if (fd < 0) return -1;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[1024];
  bool whole = false;  // the answer, then the end of the stream ("Connection: close")
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      whole = n == 0 && got.rfind("HTTP/1.1 200", 0) == 0;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return whole ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
}

struct Figures {
  double median, p90, p99, worst;
  int unanswered;
};

Figures Measure(uint16_t port) {
  std::vector<double> times;
  int unanswered = 0;
  auto next = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    next += std::chrono::milliseconds(5);
    double ms = TimedRequest(port, "127.0.0.2");
    if (ms < 0) ++unanswered;
    else times.push_back(ms);
    std::this_thread::sleep_until(next);
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<size_t>(q * (times.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.99), times.empty() ? 0.0 : times.back(), unanswered};
}

void Report(const char* what, const Figures& f) {
  std::printf("%-62s median %6.2f ms, p90 %6.2f, p99 %6.2f, worst %7.2f ms, unanswered %d\n", what, f.median, f.p90,
              f.p99, f.worst, f.unanswered);
}

// Background clients from 127.0.0.3 until destroyed.
class Load {
 public:
  explicit Load(std::function<void(const std::atomic<bool>& done)> body) {
    fThread = std::thread([this, body] { body(fDone); });
  }
  ~Load() {
    fDone = true;
    fThread.join();
  }

 private:
  std::atomic<bool> fDone{false};
  std::thread fThread;
};

// 64 connections, one byte on each every millisecond; a connection the server closes is opened again.
void Trickle(uint16_t port, const std::function<char(size_t)>& byteAt, const std::atomic<bool>& done) {
  const std::string start = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n";
  std::vector<int> fds(TdmTSHttpServer::MaxConnectionsPerAddress, -1);
  std::vector<size_t> sent(fds.size(), 0);
  auto next = Clock::now();
  while (!done) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] < 0) {
        fds[i] = ConnectFrom(port, "127.0.0.3");
        sent[i] = 0;
        if (fds[i] >= 0) ::send(fds[i], start.data(), start.size(), MSG_NOSIGNAL);
      }
      if (fds[i] >= 0 && !SendByte(fds[i], byteAt(sent[i]++), false)) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// 16 threads, each sending one-byte segments of an endless head as fast as it can.
void Flood(uint16_t port, const std::atomic<bool>& done) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([port, &done] {
      while (!done) {
        int fd = ConnectFrom(port, "127.0.0.3");
        if (fd < 0) continue;
        const std::string start = "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Flood: ";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        while (!done && SendByte(fd, 'f', true)) {
        }
        ::close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

int main() {
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(0);
  srv.SetDataCard("RSSMRA85T10H501O|Rossi|Mario");
  srv.Start();
  const uint16_t port = srv.BoundPort();

  std::printf("another address's GET /GETCARD, a fresh connection every 5 ms for 5 s:\n");
  Report("idle server", Measure(port));
  {
    Load load([port](const std::atomic<bool>& done) {
      Trickle(
          port, [](size_t) { return 's'; }, done);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Report("64 connections trickling 1 byte/ms, one long line", Measure(port));
  }
  {
    static const std::string line = "X-Slow-Header: vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\n";
    Load load([port](const std::atomic<bool>& done) {
      Trickle(
          port, [](size_t i) { return line[i % line.size()]; }, done);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Report("64 connections trickling 1 byte/ms, header lines", Measure(port));
  }
  {
    Load load([port](const std::atomic<bool>& done) { Flood(port, done); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Report("16 connections sending 1-byte segments as fast as they can", Measure(port));
  }
  srv.Stop();
  return 0;
}
