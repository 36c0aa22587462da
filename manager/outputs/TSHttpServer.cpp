#include "outputs/TSHttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Ansi.h"
#include "core/ErrnoText.h"
#include "log/UTSLog.h"
#include "outputs/OutputErrors.h"

TdmTSHttpServer* dmTSHttpServer = nullptr;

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

// Why the library could not listen on `sa`: the system's answer to the same bind, made the way
// the library makes it (SO_REUSEADDR, so a port left in TIME_WAIT by the last stop counts as
// free); 0 when the port can be had, so the reason lay elsewhere.
int BindFailure(const sockaddr_in& sa) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int err = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) err = errno;
  ::close(fd);
  return err;
}

// Marks a request whose head has been seen; its body, if any, is read and dropped before the
// answer.
char gRequestSeen;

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
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    *upload_data_size = 0;  // a body means nothing here
    return MHD_YES;
  }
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

TdmTSHttpServer::TdmTSHttpServer() = default;

TdmTSHttpServer::~TdmTSHttpServer() { Stop(); }

void TdmTSHttpServer::Start() {
  if (fDaemon) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(fPort);
  if (::inet_pton(AF_INET, fBindAddress.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error(StartError(fPort, BindErrorText(EINVAL, fBindAddress, fPort)));
  // Everything the callbacks read is this object, whole before the first connection can come.
  // The inter-thread channel wakes each worker at once for the stop, whatever it is waiting for.
  // Only flags and options that libmicrohttpd 0.9.75 and 1.0 both take with the same meaning
  // (1.0 would rather have MHD_OPTION_SOCK_ADDR_LEN, which 0.9.75 lacks).
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, fPort, nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<const sockaddr*>(&sa), MHD_OPTION_LISTEN_BACKLOG_SIZE, ListenBacklog,
      MHD_OPTION_THREAD_POOL_SIZE, kWorkers, MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, MaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      ConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, fTimeoutSeconds, MHD_OPTION_END);
  if (daemon == nullptr)
    throw std::runtime_error(StartError(fPort, BindErrorText(BindFailure(sa), fBindAddress, fPort)));
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  fDaemon = daemon;
  fBoundPort = info ? info->port : fPort;
}

void TdmTSHttpServer::Stop() {
  if (!fDaemon) return;
  // Closes the listening socket and every connection, then ends the workers.
  MHD_stop_daemon(fDaemon);
  fDaemon = nullptr;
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
