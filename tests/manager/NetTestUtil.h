#pragma once
// Loopback peers for the output tests: a UDP socket and a TCP listener on 127.0.0.1 with ports the
// system assigns, and a wait for event-log lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"
#include "log/UTSLog.h"

namespace nettest {

inline uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

inline int BoundSocket(int type, uint16_t port = 0) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

struct UdpPeer {
  int fd = BoundSocket(SOCK_DGRAM);
  uint16_t port = LocalPort(fd);
  ~UdpPeer() { ::close(fd); }
  // One datagram, or nullopt-like empty flag on time-out.
  bool Receive(std::string& out, int timeoutMs = 5000) {
    if (!WaitReadable(fd, timeoutMs)) return false;
    std::string buf(70000, '\0');
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) return false;
    out.assign(buf.data(), static_cast<size_t>(n));
    return true;
  }
};

struct TcpPeer {
  int fd = -1;
  uint16_t port = 0;
  explicit TcpPeer(int backlog = 16) {
    fd = BoundSocket(SOCK_STREAM);
    ::listen(fd, backlog);
    port = LocalPort(fd);
  }
  ~TcpPeer() {
    if (fd >= 0) ::close(fd);
  }
  // Accepts one connection; -1 on time-out.
  int Accept(int timeoutMs = 5000) {
    if (!WaitReadable(fd, timeoutMs)) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Accepts one connection and reads it to its end; `closed` tells whether the end was seen.
  bool ReceiveAll(std::string& out, bool& closed, int timeoutMs = 5000) {
    int c = Accept(timeoutMs);
    if (c < 0) return false;
    out.clear();
    closed = false;
    char buf[4096];
    while (WaitReadable(c, timeoutMs)) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = n == 0;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(c);
    return true;
  }
};

// A listener that never accepts and whose one-place queue is already taken: a connection to it
// waits in connect (its handshake is dropped) until Release, after which it is refused at the
// next retry.
struct StuckTcpPeer : TcpPeer {
  int filler = -1;
  StuckTcpPeer() : TcpPeer(0) {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~StuckTcpPeer() { Release(); }
  void Release() {
    if (fd >= 0) ::close(fd);
    if (filler >= 0) ::close(filler);
    fd = filler = -1;
  }
};

// A port nothing listens on (bound once, then released).
inline uint16_t FreePort() {
  int fd = BoundSocket(SOCK_STREAM);
  uint16_t p = LocalPort(fd);
  ::close(fd);
  return p;
}

// Collects log lines until one starts with `prefix` (after the time stamp), or the time-out.
class LogWatch {
 public:
  LogWatch() { Drain(); }
  void Drain() {
    std::vector<std::string> l;
    TakeLogLines(l);
  }
  // Log lines taken so far, without the 20-character stamp.
  const std::vector<std::string>& Lines() {
    Pull();
    return lines_;
  }
  bool WaitFor(const std::string& prefix, int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (Count(prefix) > 0) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int Count(const std::string& prefix) {
    Pull();
    int n = 0;
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  void Pull() {
    for (auto& s : TakeLogMessages()) lines_.push_back(std::move(s));
  }
  std::vector<std::string> lines_;
};

}  // namespace nettest
