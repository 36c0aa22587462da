/*
 * Collects datagrams sent to a loopback port the system picks. The constructor binds the socket
 * and starts a thread that records each datagram's bytes with its arrival time under a mutex, and
 * Count and At read that list from other threads. The destructor shuts the socket down so the
 * blocked receive returns and the thread ends before the socket closes.
 */
#pragma once
// The benchmarks' UDP destination: datagrams on 127.0.0.1, each stamped when it arrives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TUdpPeer {
 public:
  using Clock = std::chrono::steady_clock;

  TUdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The port in `sa` is zero, so bind takes any free port, and getsockname reads back the chosen
    // one into `sa`.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      std::fprintf(stderr, "socket UDP non disponibile\n");
      std::exit(1);
    }
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] {
      char buf[2048];
      ssize_t n;
      // The loop ends when recv returns 0 or -1, which the destructor's shutdown causes; a
      // datagram longer than 2048 bytes keeps only its first 2048.
      while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) {
        std::lock_guard<std::mutex> g(lock_);
        arrivals_.push_back({Clock::now(), std::string(buf, static_cast<size_t>(n))});
      }
    });
  }
  ~TUdpPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  TUdpPeer(const TUdpPeer&) = delete;
  TUdpPeer& operator=(const TUdpPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return arrivals_.size();
  }
  // The i-th datagram: when it arrived, and its bytes.
  std::pair<Clock::time_point, std::string> At(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    // `i` must be less than Count().
    return arrivals_[i];
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::pair<Clock::time_point, std::string>> arrivals_;
};
