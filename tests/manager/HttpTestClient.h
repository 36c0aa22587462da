#pragma once
// A raw HTTP/1.1 client on 127.0.0.1 for the HTTP output's tests: it sends exactly the bytes a
// test gives (pipelined, half-closed, malformed, trickled) and splits what comes back into answers.
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NetTestUtil.h"

namespace nettest {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  size_t Count(std::string_view name) const {
    size_t n = 0;
    for (const auto& h : headers)
      if (h.first.size() == name.size() && ::strncasecmp(h.first.data(), name.data(), name.size()) == 0) ++n;
    return n;
  }
  std::string Header(std::string_view name) const {
    for (const auto& h : headers)
      if (h.first.size() == name.size() && ::strncasecmp(h.first.data(), name.data(), name.size()) == 0)
        return h.second;
    return {};
  }
};

// Splits `raw` into the complete answers at its start (framed by Content-Length); `rest` gets
// what follows them.
inline std::vector<HttpAnswer> ParseAnswers(std::string_view raw, std::string* rest = nullptr) {
  std::vector<HttpAnswer> out;
  for (;;) {
    size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) break;
    HttpAnswer a;
    std::string_view head = raw.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view status = head.substr(0, lineEnd);
    if (status.size() >= 12) a.status = std::stoi(std::string(status.substr(9, 3)));
    size_t length = 0;
    while (lineEnd != std::string_view::npos) {
      size_t next = head.find("\r\n", lineEnd + 2);
      std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? next : next - lineEnd - 2);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(' '));
        a.headers.emplace_back(std::string(line.substr(0, colon)), value);
      }
      lineEnd = next;
    }
    if (a.Count("Content-Length")) length = std::stoul(a.Header("Content-Length"));
    if (raw.size() < headEnd + 4 + length) break;
    a.body = std::string(raw.substr(headEnd + 4, length));
    raw.remove_prefix(headEnd + 4 + length);
    out.push_back(std::move(a));
  }
  if (rest) *rest = std::string(raw);
  return out;
}

// A connected socket to 127.0.0.1:port (from `from` when given), or -1. A send that finds no room for 10 s fails: a
// hang detector for a server that stops reading.
inline int ConnectLocal(uint16_t port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (from) {  // another loopback address as the client's own (the whole of 127/8 is this machine)
    sockaddr_in own{};
    own.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from, &own.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in sa = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One of `count` loopback client addresses, 127.0.0.1 upwards.
inline std::string ClientAddress(unsigned i) { return "127.0.0." + std::to_string(1 + i); }

inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the server sent on `fd`: read until it closes (`closed` true), `answers` complete answers
// have come (0: no such stop), or `ms` pass.
inline std::string Receive(int fd, size_t answers = 0, int ms = 5000, bool* closed = nullptr) {
  std::string raw;
  if (closed) *closed = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (answers && ParseAnswers(raw).size() >= answers) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    raw.append(buf, static_cast<size_t>(n));
  }
  return raw;
}

// One request on a connection of its own; the first answer (status 0 when none came).
inline HttpAnswer Exchange(uint16_t port, std::string_view request, const char* from = nullptr) {
  int fd = ConnectLocal(port, from);
  if (fd < 0) return {};
  SendAll(fd, request);
  auto answers = ParseAnswers(Receive(fd, 1));
  ::close(fd);
  return answers.empty() ? HttpAnswer{} : answers.front();
}

inline HttpAnswer Request(uint16_t port, std::string_view method, std::string_view path, std::string_view extra = "",
                          std::string_view body = "") {
  std::string req =
      std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra);
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + std::string(body);
  return Exchange(port, req);
}

// The body of GET `path` (empty when no answer came).
inline std::string HttpGet(uint16_t port, std::string_view path) { return Request(port, "GET", path).body; }

}  // namespace nettest
