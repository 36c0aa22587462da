#include "outputs/TSHttpServer.h"

#include <arpa/inet.h>
#include <linux/tcp.h>  // tcp_info with the byte counts
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Ansi.h"
#include "core/ErrnoText.h"
#include "log/UTSLog.h"
#include "outputs/HttpFrontStage.h"
#include "outputs/HttpHeadScan.h"

TdmTSHttpServer* dmTSHttpServer = nullptr;

namespace {

// Worker threads of the server most connections go to, each with its own event loop over its
// share of the connections. The roomy server has one.
constexpr unsigned kWorkers = 4;

// Every head up to the limit, whatever its shape, fits a roomy connection's memory.
static_assert(httphead::MemoryBound(TdmTSHttpServer::MaxHeadBytes) + 256 <= TdmTSHttpServer::RoomyConnectionMemory / 2);
// The library takes a connection's memory from the ordinary heap only up to 32 KiB.
static_assert(TdmTSHttpServer::ConnectionMemory <= 32 * 1024);

const char* const kNoResources = "il server non pu\xF2 partire (risorse del sistema esaurite)";

std::string StartError(uint16_t port, const std::string& reason) {
  return "Impossibile avviare il server HTTP sulla porta " + std::to_string(port) + ": " + reason;
}

std::string BindErrorText(int err, const std::string& address, uint16_t port) {
  switch (err) {
    case EADDRINUSE:
      return "la porta " + std::to_string(port) + " \xE8 gi\xE0 in uso da un altro programma";
    case EACCES:
      return "le porte sotto 1024 sono riservate all'amministratore: scegliere una porta dalla 1024 in su";
    case EINVAL:
    case EADDRNOTAVAIL:
      return "indirizzo di ascolto non valido: " + address;
    default:
      return SystemErrorText(err);
  }
}

// The listening socket, bound and listening; throws naming the port and the system's reason.
// Only SO_REUSEADDR: SO_REUSEPORT would let a second program share the port silently instead of
// making this start fail.
int OpenListenSocket(const std::string& address, uint16_t port, uint16_t& boundPort) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error(StartError(port, BindErrorText(EINVAL, address, port)));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(StartError(port, BindErrorText(errno, address, port)));
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, TdmTSHttpServer::ListenBacklog) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error(StartError(port, BindErrorText(err, address, port)));
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  boundPort = ntohs(sa.sin_port);
  return fd;
}

// Bytes that have arrived on the socket so far, in order, whether read or not.
uint64_t BytesReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return UINT64_MAX;
  return info.tcpi_bytes_received;
}

// True when the client has closed its sending side and everything it sent has been read.
bool PeerFinished(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// One open connection as the deadline watch sees it. The library tells of its end before it
// closes the socket, and the entry leaves the watch under the watch's lock then, so the watch
// never touches a descriptor that already belongs to something else.
struct TConnection {
  int fd = -1;
  THttpSlot* slot = nullptr;         // its place in the front stage's count
  std::atomic<int64_t> deadline{0};  // ms on the steady clock
  // Bytes of the requests handed to the handler (heads and bodies), and how many of those are
  // not answered yet: when every byte that arrived belongs to an answered request and the client
  // has finished sending, nothing more can come and the connection can end.
  std::atomic<uint64_t> consumed{0};
  std::atomic<unsigned> pending{0};
  std::atomic<bool> cut{false};
  // Watch thread only: the client has half-closed; the library was made to read the end.
  bool halfClosed = false;
  bool nudged = false;

  bool Done() const {
    // `consumed` first: the worker counts a new request in `pending` before its bytes in
    // `consumed`, so bytes seen here belong to a request that `pending` shows as unanswered.
    // Read the other way round, a request arriving between the two reads looked answered.
    const uint64_t used = consumed.load();
    if (pending.load() != 0 || !PeerFinished(fd)) return false;
    // The end of the stream counts as one more byte where the system counts it at all.
    const uint64_t received = BytesReceived(fd);
    return received == used || received == used + 1;
  }
};

// Ends connections that can have nothing more: the client let the deadline pass (a request
// trickled byte by byte, a head never finished, an answer never read, a kept-alive connection
// left idle), or it has half-closed and has all its answers. The library's own time-out
// restarts at every byte received, so it can't stop a trickle by itself; and it keeps a
// half-closed connection open until that time-out when the end of the stream came with the last
// bytes of a request, finished or not: it reads the end of the stream only at a new readiness
// event, and none comes. On a half-close the watch gives it one (shutting the reading side, which
// wakes every waiter on the socket), so the library reads the end and ends an unfinished request
// at once; a finished one is answered first. Stop closes every connection through the watch
// before the library's workers are stopped: the library alone waits for a worker asleep until
// its next time-out.
class TDeadlineWatch {
 public:
  explicit TDeadlineWatch(unsigned seconds) : fSpanMs(static_cast<int64_t>(seconds) * 1000) {
    fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    fWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fEpoll < 0 || fWakeFd < 0) {
      Release();
      throw std::system_error(errno, std::system_category());
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWakeFd, &ev);
    try {
      fThread = std::thread([this] { Run(); });
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TDeadlineWatch() {
    {
      std::lock_guard lock(fMutex);
      fQuit = true;
    }
    Wake();
    fThread.join();
    for (TConnection* c : fOpen) delete c;
    Release();
  }

  // `openedMs`: when the connection was accepted; its first request's span runs from then.
  TConnection* Opened(int fd, int64_t openedMs) {
    auto* c = new TConnection;
    c->fd = fd;
    c->deadline.store(openedMs + fSpanMs, std::memory_order_relaxed);
    {
      std::lock_guard lock(fMutex);
      if (fClosingAll) Cut(c);  // opened while the server stops
      fOpen.insert(c);
      // Told when the client half-closes, to end the connection once it has its answers.
      epoll_event ev{};
      ev.events = EPOLLRDHUP | EPOLLET;
      ev.data.ptr = c;
      ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &ev);
    }
    Wake();
    return c;
  }
  void Closed(TConnection* c) {
    {
      std::lock_guard lock(fMutex);
      ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, c->fd, nullptr);
      fOpen.erase(c);
    }
    delete c;
  }
  // An answer has gone: the next request gets a whole span again, and a client that has
  // finished sending gets the end of the stream now. Runs on the connection's worker thread.
  void Answered(TConnection* c) {
    c->deadline.store(SteadyMs() + fSpanMs, std::memory_order_relaxed);
    CutIfDone(c);
  }
  // Closes every open connection, and from now on each one as it opens, whatever its client is
  // doing: every worker then has its connections' ends to handle at once and nothing to wait for.
  void CloseAll() {
    std::lock_guard lock(fMutex);
    fClosingAll = true;
    for (TConnection* c : fOpen) Cut(c);
  }

 private:
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fWakeFd, &one, sizeof one);
  }
  void Release() {
    if (fEpoll >= 0) ::close(fEpoll);
    if (fWakeFd >= 0) ::close(fWakeFd);
    fEpoll = fWakeFd = -1;
  }
  // The worker sees the end of the stream at once and closes the connection itself.
  static void Cut(TConnection* c) {
    ::shutdown(c->fd, SHUT_RDWR);
    c->cut = true;
  }
  void CutIfDone(TConnection* c) {
    if (!c->cut && c->Done()) Cut(c);
  }

  // A half-closed client's connection: ended when it has all its answers; otherwise, once the
  // library has read every byte, the library is woken to read the end of the stream too.
  void CheckHalfClosed(TConnection* c) {
    CutIfDone(c);
    if (c->cut || !PeerFinished(c->fd)) return;
    c->nudged = true;
    ::shutdown(c->fd, SHUT_RD);
  }

  void Run() {
    epoll_event events[64];
    std::unique_lock lock(fMutex);
    while (!fQuit) {
      const int64_t now = SteadyMs();
      int64_t next = now + fSpanMs;
      bool unread = false;  // a half-closed connection whose bytes the library has not read yet
      for (TConnection* c : fOpen) {
        if (c->cut) continue;
        int64_t d = c->deadline.load(std::memory_order_relaxed);
        if (d <= now) {
          Cut(c);
          continue;
        }
        next = std::min(next, d);
        if (c->halfClosed && !c->nudged) {
          CheckHalfClosed(c);
          unread = unread || (!c->cut && !c->nudged);
        }
      }
      int waitMs = fOpen.empty() ? -1 : static_cast<int>(next - now + 1);
      if (unread) waitMs = std::min(waitMs, kUnreadPollMs);
      lock.unlock();
      const int n = ::epoll_wait(fEpoll, events, 64, waitMs);
      lock.lock();
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<TConnection*>(events[i].data.ptr);
        if (c == nullptr) {
          uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(fWakeFd, &count, sizeof count);
        } else if (fOpen.count(c)) {  // not closed since the event came
          c->halfClosed = true;
        }
      }
    }
  }

  // How often a half-closed connection is looked at while the library still has bytes to read.
  static constexpr int kUnreadPollMs = 5;

  const int64_t fSpanMs;
  std::mutex fMutex;
  int fEpoll = -1;
  int fWakeFd = -1;
  std::unordered_set<TConnection*> fOpen;
  bool fClosingAll = false;
  bool fQuit = false;
  std::thread fThread;
};

// Marks a request whose head has been seen; its body, if any, is read and dropped before the
// answer.
char gRequestSeen;

// The connection's entry in the deadline watch, or nullptr.
TConnection* ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConnection*>(info->socket_context) : nullptr;
}

bool HasHeader(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
}

// The path of an absolute-form target ("http://host:port/GETCARD"), as an origin-form one.
std::string OriginFormPath(const char* url) {
  std::string_view u(url);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (u.size() >= scheme.size() && AnsiSameText(u.substr(0, scheme.size()), scheme)) {
      size_t slash = u.find('/', scheme.size());
      return slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
    }
  }
  return std::string(u);
}

// `close`: the connection ends after this answer.
MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body, bool browser, bool close,
                  const std::vector<std::pair<const char*, std::string>>& extra = {}) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;  // no memory: the connection is closed
  MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (status != MHD_HTTP_NO_CONTENT)
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            browser ? TdmTSHttpServer::BrowserContentType : TdmTSHttpServer::ContentType);
  for (const auto& [name, value] : extra) MHD_add_response_header(response, name, value.c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// A browser's question before a request it may not send unasked (a header of its own, a JSON
// type, a page of a public site asking for this machine): allowed, with the headers it names.
MHD_Result AnswerPreflight(MHD_Connection* connection, bool close) {
  std::vector<std::pair<const char*, std::string>> extra = {
      {"Access-Control-Allow-Methods", "GET"},
      {"Access-Control-Max-Age", std::to_string(TdmTSHttpServer::PreflightMaxAgeSeconds)},
  };
  if (const char* asked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Access-Control-Request-Headers"))
    extra.emplace_back("Access-Control-Allow-Headers", asked);
  if (const char* pna =
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Access-Control-Request-Private-Network");
      pna && AnsiSameText(pna, "true"))
    extra.emplace_back("Access-Control-Allow-Private-Network", "true");
  return Answer(connection, MHD_HTTP_NO_CONTENT, "", true, close, extra);
}

// The answer to a later head on a kept-alive connection that is over MaxHeadBytes (a first head
// that large never reaches the library: the front stage answers it), written straight to the
// socket before the connection is closed. The socket has nothing else queued (the head was just
// read whole and no answer is under way), so it takes these bytes.
void RefuseOversizedHead(int fd) {
  const std::string answer = httphead::RefusalAnswer(431, std::time(nullptr));
  [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct TdmTSHttpServer::TRunning {
  // One of the two servers, as its callbacks see it.
  struct TSide {
    TRunning* run = nullptr;
    bool roomy = false;  // its answers close the connection
    MHD_Daemon* daemon = nullptr;
  };

  TdmTSHttpServer* owner = nullptr;
  std::unique_ptr<TDeadlineWatch> watch;
  std::unique_ptr<THttpFrontStage> front;
  TSide fast{this, false};
  TSide roomy{this, true};

  ~TRunning() {
    for (TSide* side : {&fast, &roomy})
      if (side->daemon) MHD_stop_daemon(side->daemon);
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* /*version*/, const char* /*upload_data*/, size_t* upload_data_size,
                              void** request) {
    auto* side = static_cast<TSide*>(cls);
    TConnection* conn = ConnectionOf(connection);
    if (*request == nullptr) {
      *request = &gRequestSeen;
      const MHD_ConnectionInfo* head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
      if (conn) {
        conn->pending.fetch_add(1);
        if (head) conn->consumed.fetch_add(head->header_size);
      }
      if (head && head->header_size > MaxHeadBytes) {
        if (conn) RefuseOversizedHead(conn->fd);
        return MHD_NO;  // closes the connection
      }
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      if (conn) conn->consumed.fetch_add(*upload_data_size);
      *upload_data_size = 0;  // a body means nothing here
      return MHD_YES;
    }
    const bool browser = HasHeader(connection, "Origin") || HasHeader(connection, "Sec-Fetch-Mode");
    const std::string m(method);
    if (m == MHD_HTTP_METHOD_OPTIONS && HasHeader(connection, "Origin") &&
        HasHeader(connection, "Access-Control-Request-Method"))
      return AnswerPreflight(connection, side->roomy);
    std::string body;
    try {
      body = side->run->owner->HandleCommandGet(m, OriginFormPath(url));
      if (browser) body = AnsiToUtf8(body);
    } catch (const std::exception& e) {
      LogMessage(std::string("HTTP ERROR: ") + e.what());
    } catch (...) {
      LogMessage("HTTP ERROR: errore sconosciuto");  // nothing may unwind into the library
    }
    return Answer(connection, MHD_HTTP_OK, body, browser, side->roomy);
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    TRunning* run = static_cast<TSide*>(cls)->run;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info == nullptr) return;
      THttpSlot* slot = run->front->Started(info->connect_fd);
      TConnection* c = run->watch->Opened(info->connect_fd, slot ? slot->openedMs : SteadyMs());
      c->slot = slot;
      *socketContext = c;
    } else if (*socketContext != nullptr) {
      auto* c = static_cast<TConnection*>(*socketContext);
      THttpSlot* slot = c->slot;
      run->watch->Closed(c);
      run->front->Closed(slot);
      *socketContext = nullptr;
    }
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** /*request*/, MHD_RequestTerminationCode code) {
    TConnection* conn = ConnectionOf(connection);
    if (conn == nullptr) return;
    conn->pending.fetch_sub(1);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) static_cast<TSide*>(cls)->run->watch->Answered(conn);
  }

  // One of the two servers: no listening socket of its own (the front stage hands it each
  // connection), its workers woken through channels of their own (for a connection handed on,
  // and for the stop).
  static MHD_Daemon* StartSide(TSide& side, unsigned workers, size_t memory, unsigned limit, unsigned timeout) {
    return MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET, 0,
                            nullptr, nullptr, &OnRequest, &side, MHD_OPTION_THREAD_POOL_SIZE, workers,
                            MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_LIMIT, limit,
                            MHD_OPTION_CONNECTION_TIMEOUT, timeout, MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, &side,
                            MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, &side, MHD_OPTION_END);
  }
};

TdmTSHttpServer::TdmTSHttpServer() = default;

TdmTSHttpServer::~TdmTSHttpServer() { Stop(); }

void TdmTSHttpServer::Start() {
  if (fRunning) return;
  auto run = std::make_unique<TRunning>();
  run->owner = this;
  try {
    run->watch = std::make_unique<TDeadlineWatch>(fDeadlineSeconds);
  } catch (const std::system_error&) {
    throw std::runtime_error(StartError(fPort, kNoResources));
  }
  // The counts the front stage keeps are the limits; the library's own are set far above them,
  // so that it never refuses a connection handed on (it would close it without a word).
  run->fast.daemon =
      TRunning::StartSide(run->fast, kWorkers, ConnectionMemory, kWorkers * MaxConnections, fDeadlineSeconds);
  run->roomy.daemon = TRunning::StartSide(run->roomy, 1, RoomyConnectionMemory, 4 * RoomyConnections, fDeadlineSeconds);
  if (run->fast.daemon == nullptr || run->roomy.daemon == nullptr)
    throw std::runtime_error(StartError(fPort, kNoResources));

  uint16_t bound = 0;
  const int fd = OpenListenSocket(fBindAddress, fPort, bound);
  THttpLimits limits;
  limits.connections = MaxConnections;
  limits.perAddress = MaxConnectionsPerAddress;
  limits.roomy = RoomyConnections;
  limits.roomyPerAddress = RoomyConnectionsPerAddress;
  limits.maxHeadBytes = MaxHeadBytes;
  limits.fastMemory = ConnectionMemory;
  limits.fastShare = FastShare;
  limits.roomyMemory = RoomyConnectionMemory;
  limits.deadlineMs = static_cast<int64_t>(fDeadlineSeconds) * 1000;
  TRunning* r = run.get();
  try {
    run->front =
        std::make_unique<THttpFrontStage>(fd, limits, [r](int client, const sockaddr_in& peer, THttpRoute route) {
          MHD_Daemon* daemon = route == THttpRoute::Roomy ? r->roomy.daemon : r->fast.daemon;
          return MHD_add_connection(daemon, client, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == MHD_YES;
        });
  } catch (const std::system_error&) {
    throw std::runtime_error(StartError(fPort, kNoResources));
  }
  fRunning = std::move(run);
  fBoundPort = bound;
}

void TdmTSHttpServer::Stop() {
  if (!fRunning) return;
  // No new connection, and those still in the front stage closed; then every connection the
  // servers hold closed, and only then the servers' threads ended.
  fRunning->front->Stop();
  fRunning->watch->CloseAll();
  for (TRunning::TSide* side : {&fRunning->fast, &fRunning->roomy}) {
    MHD_stop_daemon(side->daemon);
    side->daemon = nullptr;
  }
  fRunning.reset();
  fBoundPort = 0;
}

void TdmTSHttpServer::SetPort(uint16_t aPort) {
  Stop();
  fPort = aPort;
}

std::string TdmTSHttpServer::GetDataCard() const {
  std::lock_guard lock(fLock);
  return fdataCard;
}

void TdmTSHttpServer::SetDataCard(const std::string& text) {
  std::lock_guard lock(fLock);
  fdataCard = text;
}

std::string TdmTSHttpServer::GetStatusReaders() const {
  std::lock_guard lock(fLock);
  return fStatusreader;
}

void TdmTSHttpServer::SetStatusReaders(const std::string& text) {
  std::lock_guard lock(fLock);
  fStatusreader = text;
}

void TdmTSHttpServer::SetOnCommandClear(TNotifyEvent handler) {
  std::lock_guard lock(fLock);
  fOnCommandClear = std::move(handler);
}

std::string TdmTSHttpServer::HandleCommandGet(const std::string& method, const std::string& path) {
  if (method != "GET") return Banner;
  if (AnsiSameText(path, "/GETCARD")) return GetDataCard();
  if (AnsiSameText(path, "/STATUS")) return GetStatusReaders();
  if (AnsiSameText(path, "/CLEAR")) {
    TNotifyEvent clear;
    {
      std::lock_guard lock(fLock);
      clear = fOnCommandClear;
    }
    if (clear) clear(this);
    return "OK";
  }
  if (AnsiSameText(path, "/PROFILE")) return "NOT YET IMPLEMENTED";
  return Banner;
}
