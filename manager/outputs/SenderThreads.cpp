/*
 * Sends one card's text to a network peer over TCP or UDP, as a job run on a channel's worker.
 * Execute, shared by both, skips empty text, calls the protocol's SendData, turns any error it
 * throws into one log line with the protocol's prefix, and then closes the socket. TCP resolves
 * the host, tries its IPv4 addresses in turn with a bounded connect, and writes the whole text
 * under a send timeout. UDP sends the text as one datagram, either to the broadcast address given
 * literally or to the first resolved address.
 */
#include "outputs/SenderThreads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/Ansi.h"
#include "log/UTSLog.h"
#include "outputs/OutputErrors.h"

namespace {

// Both values are in milliseconds. The send timeout goes to SO_SNDTIMEO in whole seconds.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 10000;

std::string Endpoint(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// IPv4 addresses of `host` for the socket type; throws with the resolver's text.
std::vector<sockaddr_in> Resolve(const std::string& host, uint16_t port, int socktype) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socktype;
  addrinfo* res = nullptr;
  // Only the host is resolved; the port is written into each address afterwards, in network order.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    throw std::runtime_error("indirizzo " + host + " non risolto: " + ResolverErrorText(rc, errno));
  }
  std::vector<sockaddr_in> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // Entries that are not IPv4, or are shorter than sockaddr_in, are skipped. A host left with no
    // address throws.
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sa;
    std::memcpy(&sa, a->ai_addr, sizeof sa);
    sa.sin_port = htons(port);
    out.push_back(sa);
  }
  ::freeaddrinfo(res);
  if (out.empty()) throw std::runtime_error("indirizzo " + host + " senza indirizzi IPv4");
  return out;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Leaves fd at -1, so a later call closes nothing.
  fd = -1;
}

// Connects `fd` to `sa`, waiting at most `timeoutMs`; returns 0 or the error number.
int ConnectWithTimeout(int fd, const sockaddr_in& sa, int timeoutMs) {
  // The socket is non-blocking during the connect so that poll can bound the wait. After a
  // successful connect, the flags are restored.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  int err = 0;
  if (rc != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is worked out again on each round, so an EINTR does not lengthen the wait. A
      // deadline already passed polls once with 0.
      int left = rest.count() < 0 ? 0 : static_cast<int>(rest.count());
      int n = ::poll(&p, 1, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    socklen_t len = sizeof err;
    // The socket can become writable even when the connect failed; SO_ERROR holds the connect's
    // result.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  ::fcntl(fd, F_SETFL, flags);
  return 0;
}

void SendAll(int fd, const std::string& data, const std::string& where) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL: a peer that closes early must not raise SIGPIPE and end the program.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // With SO_SNDTIMEO set, a send blocked past the timeout fails with EAGAIN, and that is
      // reported as a timeout.
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw SystemError("invio a " + where + " scaduto", ETIMEDOUT);
      throw SystemError("invio a " + where + " non riuscito", errno);
    }
    // A partial send advances `done`, and the loop sends the rest.
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// ---------------------------------------------------------------- TCP and UDP

TThreadTSNetClient::TThreadTSNetClient(const char* aErrorPrefix, std::string aServerIp, uint16_t aPort,
                                       std::string adatatosend, uint64_t AHandle)
    : fServerip(std::move(aServerIp)),
      fPort(aPort),
      fdataTosend(std::move(adatatosend)),
      fErrorPrefix(aErrorPrefix),
      fWhandle(AHandle) {}

void TThreadTSNetClient::Execute() {
  // Empty text makes no socket and logs nothing.
  if (fdataTosend.empty()) return;
  try {
    SendData();
  } catch (const std::exception& e) {
    LogMessage(fErrorPrefix + std::string(e.what()));
  }
  // Reached after success or after a logged failure.
  CloseSocket();
}

void TThreadTSNetClient::CloseSocket() { CloseFd(fSocket); }

// ---------------------------------------------------------------- TCP

TThreadTSTcpClient::TThreadTSTcpClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle)
    : TThreadTSNetClient("TCP ERROR: ", std::move(aServerIp), aPort, std::move(adatatosend), AHandle) {}

void TThreadTSTcpClient::CloseSocket() {
  // shutdown ends the connection in both directions before the descriptor is closed.
  if (fSocket >= 0) ::shutdown(fSocket, SHUT_RDWR);
  CloseFd(fSocket);
}

void TThreadTSTcpClient::SendData() {
  std::string where = Endpoint(fServerip, fPort);
  int lastErr = 0;
  // Each address gets a fresh socket. The loop stops at the first address that connects, and
  // closes the socket of each one that fails.
  for (const sockaddr_in& sa : Resolve(fServerip, fPort, SOCK_STREAM)) {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fSocket < 0) throw SystemError("socket TCP non creato", errno);
    lastErr = ConnectWithTimeout(fSocket, sa, kConnectTimeoutMs);
    if (lastErr == 0) break;
    CloseFd(fSocket);
  }
  // A socket still at -1 means every address failed, and lastErr holds the last failure. A timeout
  // gets its own text giving the milliseconds waited.
  if (fSocket < 0) {
    if (lastErr == ETIMEDOUT)
      throw std::runtime_error("connessione a " + where + " scaduta dopo " + std::to_string(kConnectTimeoutMs) + " ms");
    throw SystemError("connessione a " + where + " non riuscita", lastErr);
  }
  // 10000 ms becomes 10 seconds and 0 microseconds.
  timeval tv{kSendTimeoutMs / 1000, 0};
  ::setsockopt(fSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SendAll(fSocket, fdataTosend, where);
}

// ---------------------------------------------------------------- UDP

TThreadTSUDPClient::TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle)
    : TThreadTSNetClient("UDP ERROR: ", std::move(aServerIp), aPort, std::move(adatatosend), AHandle) {}

void TThreadTSUDPClient::SendData() {
  std::string where = Endpoint(fServerip, fPort);
  sockaddr_in sa{};
  // The broadcast address is used as given, without the resolver.
  if (fServerip == "255.255.255.255") {
    sa.sin_family = AF_INET;
    sa.sin_port = htons(fPort);
    sa.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    // Only the first resolved address is tried.
    sa = Resolve(fServerip, fPort, SOCK_DGRAM).front();
  }
  fSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fSocket < 0) throw SystemError("socket UDP non creato", errno);
  int yes = 1;
  ::setsockopt(fSocket, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  ssize_t n;
  // Retried only on EINTR. A datagram goes out whole or fails, so a short count is reported as
  // incomplete.
  do {
    n = ::sendto(fSocket, fdataTosend.data(), fdataTosend.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                 sizeof sa);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw SystemError("invio a " + where + " non riuscito", errno);
  if (static_cast<size_t>(n) != fdataTosend.size()) throw std::runtime_error("invio a " + where + " incompleto");
}
