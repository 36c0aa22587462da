#include "outputs/TSHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/Ansi.h"
#include "core/ErrnoText.h"
#include "log/UTSLog.h"
#include "outputs/OutputErrors.h"

namespace {

// Worker threads, each with its own event loop over its share of the connections.
constexpr unsigned kWorkers = 4;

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
    case 0:
      return "il server non pu\xF2 partire (risorse del sistema esaurite)";
    default:
      return SystemErrorText(err);
  }
}

// A listening socket on `sa`, or -1 with `err` set to the reason. SO_REUSEADDR, so that
// connections of an earlier run left in TIME_WAIT don't hold the port; while it listens, no other
// socket can bind the same address and port, SO_REUSEADDR or not.
int Listen(const sockaddr_in& sa, int backlog, int& err) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : 0;
}

// Whether descriptor `copy` is open on the same socket as `fd`: a number the library closed may
// have been given to another file since.
bool SameSocket(int copy, int fd) {
  struct stat a {};
  struct stat b {};
  return ::fstat(copy, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a connection counts among its server's unanswered ones: from its opening to its first
// answer, and again from each later request's head to its answer. Its socket context, from its
// opening to its end; only the worker that serves the connection touches it.
struct TConnectionState {
  std::atomic<int>* unanswered;
  bool counted = true;
};

// `cls`: the server's count of connections waiting for an answer.
void OnConnection(void* cls, MHD_Connection* /*connection*/, void** socketContext,
                  enum MHD_ConnectionNotificationCode code) {
  auto* unanswered = static_cast<std::atomic<int>*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *socketContext = new (std::nothrow) TConnectionState{unanswered};
    if (*socketContext) ++*unanswered;
  } else if (auto* state = static_cast<TConnectionState*>(*socketContext)) {
    if (state->counted) --*unanswered;
    delete state;
    *socketContext = nullptr;
  }
}

TConnectionState* StateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConnectionState*>(info->socket_context) : nullptr;
}

void OnRequestBegun(MHD_Connection* connection) {
  TConnectionState* state = StateOf(connection);
  if (state && !state->counted) {
    state->counted = true;
    ++*state->unanswered;
  }
}

void OnCompleted(void* /*cls*/, MHD_Connection* connection, void** /*request*/, enum MHD_RequestTerminationCode) {
  TConnectionState* state = StateOf(connection);
  if (state && state->counted) {
    state->counted = false;
    --*state->unanswered;
  }
}

// Marks a request whose head has been seen; its body, if any, is read and dropped before the
// answer.
char gRequestSeen;

bool HasHeader(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
}

// A client that has half-closed can send nothing more. libmicrohttpd 0.9.75 misses its end of
// stream when it comes with the request, and would then keep the connection for the whole idle
// time; a second is enough to send the answers still due (pipelined ones too) before it closes.
void ShortenAfterHalfClose(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  char byte;
  if (info && ::recv(info->connect_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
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

MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body, bool browser,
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
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// A browser's question before a request it may not send unasked (a header of its own, a JSON
// type, a page of a public site asking for this machine): allowed, with the headers it names.
MHD_Result AnswerPreflight(MHD_Connection* connection) {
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
  return Answer(connection, MHD_HTTP_NO_CONTENT, "", true, extra);
}

// The library's request callback; `cls` is the server, whose texts and handler are ready before
// the library starts and stay until it has stopped.
MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*upload_data*/, size_t* upload_data_size, void** request) {
  if (*request == nullptr) {  // the head: the answer comes once the body, if any, has been read
    *request = &gRequestSeen;
    OnRequestBegun(connection);
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    *upload_data_size = 0;  // a body means nothing here
    return MHD_YES;
  }
  ShortenAfterHalfClose(connection);
  const bool browser = HasHeader(connection, "Origin") || HasHeader(connection, "Sec-Fetch-Mode");
  const std::string m(method);
  if (m == MHD_HTTP_METHOD_OPTIONS && HasHeader(connection, "Origin") &&
      HasHeader(connection, "Access-Control-Request-Method"))
    return AnswerPreflight(connection);
  std::string body;
  try {
    body = static_cast<TdmTSHttpServer*>(cls)->HandleCommandGet(m, OriginFormPath(url));
    if (browser) body = AnsiToUtf8(body);
  } catch (const std::exception& e) {
    LogMessage(std::string("HTTP ERROR: ") + e.what());
    return Answer(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, TdmTSHttpServer::ErrorText, browser);
  } catch (...) {
    LogMessage("HTTP ERROR: errore sconosciuto");  // nothing may unwind into the library
    return Answer(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, TdmTSHttpServer::ErrorText, browser);
  }
  return Answer(connection, MHD_HTTP_OK, body, browser);
}

}  // namespace

// One libmicrohttpd server on the listening socket.
struct TdmTSHttpServer::TRun {
  MHD_Daemon* daemon = nullptr;
  // The library's descriptor of the listening socket, once MHD_quiesce_daemon has given it back;
  // closed after the server has stopped.
  MHD_socket quiesced = MHD_INVALID_SOCKET;
  // Connections waiting for an answer: taken and not yet answered, or with a request begun.
  std::atomic<int> unanswered{0};

  ~TRun() {
    if (daemon) MHD_stop_daemon(daemon);
    if (quiesced != MHD_INVALID_SOCKET) ::close(quiesced);
  }
};

TdmTSHttpServer::TdmTSHttpServer() = default;

TdmTSHttpServer::~TdmTSHttpServer() { Stop(); }

void TdmTSHttpServer::Start() {
  if (fRun) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(fPort);
  if (::inet_pton(AF_INET, fBindAddress.c_str(), &sa.sin_addr) != 1) {
    Stop();
    throw std::runtime_error(StartError(fPort, BindErrorText(EINVAL, fBindAddress, fPort)));
  }
  // The socket held since the last Start serves again when it is on the address and port asked
  // for (any port, for port 0); another is bound first, and the held one goes only once the new
  // server is up.
  int fd = fListenFd;
  if (fd < 0 || fListenAddress != sa.sin_addr.s_addr || (fPort != 0 && fPort != LocalPort(fd))) {
    int err = 0;
    fd = Listen(sa, static_cast<int>(ListenBacklog), err);
    if (fd < 0) {
      Stop();
      throw std::runtime_error(StartError(fPort, BindErrorText(err, fBindAddress, fPort)));
    }
  }
  // The library gets a descriptor of its own for the socket: it closes that one when it fails to
  // start, and the program's stays open.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto run = std::make_unique<TRun>();
  // Everything the callbacks read is this object and `run`, whole before the first connection can
  // come. The inter-thread channel wakes each worker at once for the stop or the quiesce,
  // whatever it is waiting for. poll, not epoll: libmicrohttpd 0.9.75 quiesces epoll workers by
  // changing their epoll sets from this thread while they change them too, and aborts when the
  // two meet ("Failed to remove listen FD from epoll set"); poll workers are only told, and drop
  // the socket themselves. Only flags and options that 0.9.75 and 1.0 both take with the same
  // meaning.
  if (copy >= 0)
    run->daemon = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_LISTEN_SOCKET,
        copy, MHD_OPTION_THREAD_POOL_SIZE, kWorkers, MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        ConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, fTimeoutSeconds, MHD_OPTION_NOTIFY_CONNECTION, &OnConnection,
        &run->unanswered, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, nullptr, MHD_OPTION_END);
  if (!run->daemon) {
    const int err = copy < 0 ? errno : 0;
    if (copy >= 0 && SameSocket(copy, fd)) ::close(copy);
    if (fd != fListenFd) ::close(fd);
    Stop();
    throw std::runtime_error(StartError(fPort, BindErrorText(err, fBindAddress, fPort)));
  }
  fRun = std::move(run);
  // Now that this server accepts, the previous one answers the requests it had begun and the
  // connections it had taken and not yet answered (a request sent a moment before the restart),
  // for a short while at most, and ends with the rest; then its socket goes, when it was another.
  if (fRetiring) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(RestartGraceMs);
    while (fRetiring->unanswered > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fRetiring.reset();
  }
  if (fd != fListenFd) {
    if (fListenFd >= 0) ::close(fListenFd);
    fListenFd = fd;
    fListenAddress = sa.sin_addr.s_addr;
  }
  fBoundPort = LocalPort(fd);
}

void TdmTSHttpServer::Quiesce() {
  if (!fRun) return;
  // Accepting stops; the connections already taken go on being served until the next Start (or
  // Stop) ends them, and new ones wait in the socket's queue. A descriptor the library does not
  // give back is its own to close.
  fRun->quiesced = MHD_quiesce_daemon(fRun->daemon);
  fRetiring = std::move(fRun);
  fBoundPort = 0;
}

void TdmTSHttpServer::Stop() {
  // Stops accepting, closes every connection, ends the workers, then lets the port go.
  Quiesce();
  fRetiring.reset();
  if (fListenFd >= 0) ::close(fListenFd);
  fListenFd = -1;
}

void TdmTSHttpServer::SetPort(uint16_t aPort) {
  Quiesce();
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
