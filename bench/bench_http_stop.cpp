// How long the HTTP output's Stop takes with its connections full: 256 connections from four
// loopback addresses (the most each may hold), idle or kept alive after an answer, then Stop,
// timed on its own. Every client must then see its connection closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "outputs/TSHttpServer.h"

namespace {

int Connect(uint16_t port, int fromAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000001u + static_cast<uint32_t>(fromAddress));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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

}  // namespace

int main() {
  const unsigned count = TdmTSHttpServer::MaxConnections;
  const int addresses = static_cast<int>(count / TdmTSHttpServer::MaxConnectionsPerAddress);
  int failures = 0;
  for (bool kept : {false, true}) {
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
      TdmTSHttpServer srv;
      srv.SetBindAddress("127.0.0.1");
      srv.SetPort(0);
      srv.SetDataCard("card");
      srv.Start();
      std::vector<int> fds;
      for (unsigned i = 0; i < count; ++i) {
        int fd = Connect(srv.BoundPort(), static_cast<int>(i) % addresses);
        if (fd < 0) break;
        fds.push_back(fd);
        if (kept) {
          static const std::string req = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";
          [[maybe_unused]] ssize_t s = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
          char buf[1024];
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 5000) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
      }
      usleep(200 * 1000);  // every connection taken by the server
      auto t0 = std::chrono::steady_clock::now();
      srv.Stop();
      auto t1 = std::chrono::steady_clock::now();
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
    std::printf("Stop with %u %s connections: median %.1f ms, worst %.1f ms (goal: under 100 ms)\n", count,
                kept ? "kept-alive" : "idle", times[times.size() / 2], times.back());
  }
  return failures == 0 ? 0 : 1;
}
