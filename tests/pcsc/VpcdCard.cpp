/*
 * Runs the card's end of vpcd's TCP link. Insert connects, retrying while vpcd is not yet
 * listening, and starts a thread on Serve. Serve reads length-prefixed frames, answers ATR
 * requests and APDUs from the card model, and records each APDU under `lock_`. Remove shuts the
 * socket down so Serve's blocked read returns, joins the thread, and only then closes the
 * descriptor.
 */
#include "VpcdCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Loops until all `n` bytes arrive, resuming after EINTR and after short reads; an error or the
// peer closing (recv returns 0) gives false.
bool ReadAll(int fd, std::uint8_t* data, size_t n) {
  while (n > 0) {
    // vpcd writes a frame's length and its payload apart: acknowledge at once, or the payload
    // waits for the delayed acknowledgement (40 ms) at every message.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    const ssize_t r = ::recv(fd, data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool TVpcdCard::Insert(std::uint16_t port) {
  // A second Insert first ends the previous connection and thread; assigning a new thread to a
  // joinable `thread_` would terminate the program.
  Remove();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      break;
    }
    ::close(fd);
    // Retries every 100 ms; the deadline is checked only after a failed attempt.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Cleared before the thread starts, or a previous Remove's true would end Serve at once.
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void TVpcdCard::Remove() {
  if (fd_ < 0) return;
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  fd_ = -1;
}

std::vector<TBytes> TVpcdCard::Commands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_;
}

bool TVpcdCard::SendFrame(const TBytes& payload) {
  TBytes frame;
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.insert(frame.end(), payload.begin(), payload.end());
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t w = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

void TVpcdCard::Serve() {
  while (!stopping_) {
    std::uint8_t head[2];
    if (!ReadAll(fd_, head, 2)) return;
    // Big-endian length, e.g. 00 07 means 7 payload bytes; a zero length gives an empty payload,
    // which is recorded and handed to the model like any command.
    TBytes payload((head[0] << 8) | head[1]);
    if (!payload.empty() && !ReadAll(fd_, payload.data(), payload.size())) return;
    if (payload.size() == 1) {
      // Power off / on and reset need no answer; only the ATR request does.
      if (payload[0] == 4 && !SendFrame(model_.atr)) return;
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back(payload);
    }
    // The check comes after recording, so `Commands()` includes the command that pulled the card.
    // No answer is sent, and the descriptor stays open until Remove.
    if (removeOn && removeOn(payload)) {
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    if (!SendFrame(model_.Answer(payload))) return;
  }
}
