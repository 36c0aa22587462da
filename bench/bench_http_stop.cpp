// How long the HTTP output's Stop takes with every connection slot taken (256 connections from four
// loopback addresses, the most each may hold), timed on its own, and how much memory the server
// holds then. Three fillings:
//   idle: connections that never send a byte;
//   kept alive: each answered once, after a head of a few KiB;
//   half and half: every other connection idle, the others kept alive after a short request (as
//     the program meets SIGTERM with 128 idle and 128 kept-alive connections);
//   trickling: each sending an endless head, a byte at a time, all through the Stop.
// Every client must then see its connection closed.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackConnect.h"
#include "outputs/TSHttpServer.h"

namespace {

bool Send(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer's worth (the first bytes) within 5 s; false when the connection ended instead.
bool Answered(int fd) {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0;
}

// Waits up to `ms` for the server's end of the stream on `fd`.
bool SeesClose(int fd, int ms) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A head of `size` bytes for /GETCARD, padded with one long header.
std::string Head(size_t size) {
  std::string head = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n";
  const size_t room = size - head.size() - 2;
  head += "X-Pad: " + std::string(room - 9, 'p') + "\r\n";
  return head + "\r\n";
}

// Sends a byte of an endless head on each connection, one connection after the other, until told.
class Trickler {
 public:
  explicit Trickler(const std::vector<int>& fds) : fFds(fds) {
    for (int fd : fFds) Send(fd, "GET /GETCARD HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    fThread = std::thread([this] {
      while (!fDone) {
        for (int fd : fFds) {
          [[maybe_unused]] ssize_t n = ::send(fd, "s", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Trickler() {
    fDone = true;
    fThread.join();
  }

 private:
  std::vector<int> fFds;
  std::atomic<bool> fDone{false};
  std::thread fThread;
};

enum class TFill { Idle, Kept, Mixed, Trickling };

}  // namespace

int main() {
  const unsigned count = TdmTSHttpServer::MaxConnections;
  const int addresses = static_cast<int>(count / TdmTSHttpServer::MaxConnectionsPerAddress);
  const std::string keptHead = Head(4000);
  const std::string shortHead = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";
  int failures = 0;
  for (TFill fill : {TFill::Idle, TFill::Kept, TFill::Mixed, TFill::Trickling}) {
    std::vector<double> times;
    long memoryKiB = 0;
    for (int round = 0; round < 5; ++round) {
      TdmTSHttpServer srv;
      srv.SetBindAddress("127.0.0.1");
      srv.SetPort(0);
      srv.SetDataCard("card");
      srv.Start();
      const long before = ResidentKiB();
      std::vector<int> fds;
      for (unsigned i = 0; i < count; ++i) {
        int fd =
            ConnectFrom(srv.BoundPort(), ("127.0.0." + std::to_string(1 + static_cast<int>(i) % addresses)).c_str());
        if (fd < 0) break;
        fds.push_back(fd);
        if (fill == TFill::Kept && !(Send(fd, keptHead) && Answered(fd))) break;
        if (fill == TFill::Mixed && i % 2 == 1 && !(Send(fd, shortHead) && Answered(fd))) break;
      }
      std::unique_ptr<Trickler> trickler;
      if (fill == TFill::Trickling) trickler = std::make_unique<Trickler>(fds);
      usleep(300 * 1000);  // every connection taken by the server
      memoryKiB = std::max(memoryKiB, ResidentKiB() - before);
      auto t0 = std::chrono::steady_clock::now();
      srv.Stop();
      auto t1 = std::chrono::steady_clock::now();
      trickler.reset();
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      int open = 0;
      for (int fd : fds) {
        if (!SeesClose(fd, 2000)) ++open;
        ::close(fd);
      }
      if (fds.size() != count || open != 0) {
        std::fprintf(stderr, "round %d: %zu connected, %d not closed\n", round, fds.size(), open);
        ++failures;
      }
    }
    std::sort(times.begin(), times.end());
    const char* name = fill == TFill::Idle    ? "idle"
                       : fill == TFill::Kept  ? "kept alive"
                       : fill == TFill::Mixed ? "half idle, half kept alive"
                                              : "trickling";
    std::printf(
        "Stop with %u connections, %s: median %.1f ms, worst %.1f ms (goal: under 100 ms); server memory %.1f MB\n",
        count, name, times[times.size() / 2], times.back(), static_cast<double>(memoryKiB) / 1024.0);
  }
  return failures == 0 ? 0 : 1;
}
