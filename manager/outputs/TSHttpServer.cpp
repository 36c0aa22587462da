#include "outputs/TSHttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/Ansi.h"
#include "log/UTSLog.h"

TdmTSHttpServer* dmTSHttpServer = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// Worker threads, each with its own event loop over its share of the connections.
constexpr unsigned kWorkers = 4;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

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
      return Utf8ToAnsi(std::system_category().message(err));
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

// One open connection as the deadline watch sees it. The library tells of its end before it
// closes the socket, and the entry leaves the watch under the watch's lock then, so the watch
// never touches a descriptor that already belongs to something else.
struct TConnection {
  int fd = -1;
  std::atomic<int64_t> deadline{0};  // ms on the steady clock
  bool cut = false;
};

// Closes connections whose client lets the deadline pass: a request trickled byte by byte, a
// head never finished, an answer never read, or a kept-alive connection left idle. The library's
// own time-out restarts at every byte received, so it can't stop a trickle by itself.
class TDeadlineWatch {
 public:
  explicit TDeadlineWatch(unsigned seconds) : fSpanMs(static_cast<int64_t>(seconds) * 1000) {
    fThread = std::thread([this] { Run(); });
  }
  ~TDeadlineWatch() {
    {
      std::lock_guard lock(fMutex);
      fQuit = true;
    }
    fWake.notify_all();
    fThread.join();
    for (TConnection* c : fOpen) delete c;
  }

  TConnection* Opened(int fd) {
    auto* c = new TConnection;
    c->fd = fd;
    c->deadline.store(NowMs() + fSpanMs, std::memory_order_relaxed);
    {
      std::lock_guard lock(fMutex);
      fOpen.insert(c);
    }
    fWake.notify_all();
    return c;
  }
  void Closed(TConnection* c) {
    {
      std::lock_guard lock(fMutex);
      fOpen.erase(c);
    }
    delete c;
  }
  // An answer has gone: the next request gets a whole span again.
  void Answered(TConnection* c) { c->deadline.store(NowMs() + fSpanMs, std::memory_order_relaxed); }

 private:
  void Run() {
    std::unique_lock lock(fMutex);
    while (!fQuit) {
      if (fOpen.empty()) {
        fWake.wait(lock);
        continue;
      }
      const int64_t now = NowMs();
      int64_t next = now + fSpanMs;
      for (TConnection* c : fOpen) {
        if (c->cut) continue;
        int64_t d = c->deadline.load(std::memory_order_relaxed);
        if (d <= now) {
          // The worker sees the end of the stream at once and closes the connection itself.
          ::shutdown(c->fd, SHUT_RDWR);
          c->cut = true;
        } else {
          next = std::min(next, d);
        }
      }
      fWake.wait_for(lock, std::chrono::milliseconds(next - now + 1));
    }
  }

  const int64_t fSpanMs;
  std::mutex fMutex;
  std::condition_variable fWake;
  std::unordered_set<TConnection*> fOpen;
  bool fQuit = false;
  std::thread fThread;
};

// Marks a request whose head has been seen; its body, if any, is read and dropped before the
// answer.
char gRequestSeen;

}  // namespace

struct TdmTSHttpServer::TRunning {
  TdmTSHttpServer* owner = nullptr;
  std::unique_ptr<TDeadlineWatch> watch;
  MHD_Daemon* daemon = nullptr;

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* /*version*/, const char* /*upload_data*/, size_t* upload_data_size,
                              void** request) {
    auto* self = static_cast<TRunning*>(cls);
    if (*request == nullptr) {
      *request = &gRequestSeen;
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      *upload_data_size = 0;  // a body means nothing here
      return MHD_YES;
    }
    std::string body;
    try {
      body = self->owner->HandleCommandGet(method, url);
    } catch (const std::exception& e) {
      LogMessage(std::string("HTTP ERROR: ") + e.what());
    } catch (...) {
      LogMessage("HTTP ERROR: errore sconosciuto");  // nothing may unwind into the library
    }
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;  // no memory: the connection is closed
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, ContentType);
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<TRunning*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socketContext = info ? self->watch->Opened(info->connect_fd) : nullptr;
    } else if (*socketContext != nullptr) {
      self->watch->Closed(static_cast<TConnection*>(*socketContext));
      *socketContext = nullptr;
    }
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** /*request*/, MHD_RequestTerminationCode code) {
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK) return;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context)
      static_cast<TRunning*>(cls)->watch->Answered(static_cast<TConnection*>(info->socket_context));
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
  uint16_t bound = 0;
  const int fd = OpenListenSocket(fBindAddress, fPort, bound);
  struct stat st {};
  ::fstat(fd, &st);

  TRunning* r = run.get();
  run->daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr,
                                 &TRunning::OnRequest, r, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE,
                                 kWorkers, MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
                                 MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                                 fDeadlineSeconds, MHD_OPTION_NOTIFY_CONNECTION, &TRunning::OnConnection, r,
                                 MHD_OPTION_NOTIFY_COMPLETED, &TRunning::OnCompleted, r, MHD_OPTION_END);
  if (run->daemon == nullptr) {
    // The library may or may not have closed the socket on its way out: close it only while the
    // number still stands for the same socket.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) ::close(fd);
    throw std::runtime_error(StartError(fPort, kNoResources));
  }
  fRunning = std::move(run);
  fBoundPort = bound;
}

void TdmTSHttpServer::Stop() {
  if (!fRunning) return;
  // Closes the listening socket and every connection, and ends the worker threads.
  MHD_stop_daemon(fRunning->daemon);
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
