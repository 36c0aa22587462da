#include "outputs/TSHttpServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>

#include "core/Ansi.h"
#include "log/UTSLog.h"

TdmTSHttpServer* dmTSHttpServer = nullptr;

namespace {

// One thread per connection, so a slow client never holds up another; shutdown waits for all.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(fState->m);
      ++fState->running;
    }
    auto state = fState;
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([state, task] {
        (*task)();
        std::lock_guard lock(state->m);
        --state->running;
        state->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve it here rather than drop the connection.
      (*task)();
      std::lock_guard lock(state->m);
      --state->running;
    }
  }

  void shutdown() override {
    std::unique_lock lock(fState->m);
    fState->cv.wait(lock, [&] { return fState->running == 0; });
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<State> fState = std::make_shared<State>();
};

// Why `port` can't be bound on `address`: a probe bind gives the system's reason.
std::string BindFailureReason(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Utf8ToAnsi(std::system_category().message(errno));
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  int err = 0;
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    err = EINVAL;
  } else if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    err = errno;
  } else if (::listen(fd, 1) != 0) {
    err = errno;
  }
  ::close(fd);
  switch (err) {
    case EADDRINUSE:
      return "la porta " + std::to_string(port) + " \xE8 gi\xE0 in uso da un altro programma";
    case EACCES:
      return "le porte sotto 1024 sono riservate all'amministratore: scegliere una porta dalla 1024 in su";
    case EINVAL:
      return "indirizzo di ascolto non valido: " + address;
    case 0:
      return "errore sconosciuto";
    default:
      return Utf8ToAnsi(std::system_category().message(err));
  }
}

}  // namespace

TdmTSHttpServer::TdmTSHttpServer() = default;

TdmTSHttpServer::~TdmTSHttpServer() { Stop(); }

void TdmTSHttpServer::Start() {
  if (fServer) return;
  auto srv = std::make_unique<httplib::Server>();
  srv->new_task_queue = [] { return new ConnectionThreads; };
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second program share the
  // port silently instead of making this start fail.
  srv->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  srv->set_tcp_nodelay(true);
  srv->set_keep_alive_max_count(100000);
  // Stop waits for the connection threads: an idle keep-alive connection or a request that
  // stalls halfway holds it only this long.
  srv->set_keep_alive_timeout(1);
  srv->set_read_timeout(2, 0);
  srv->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.headers.clear();
    res.set_header("Access-Control-Allow-Origin", "*");
    try {
      std::string body = HandleCommandGet(req.method, req.path);
      res.set_content(body, ContentType);
    } catch (const std::exception& e) {
      LogMessage(std::string("HTTP ERROR: ") + e.what());
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  // Requests the library refuses before they reach the handler (malformed, too long) are
  // answered too, and carry the header like every other answer.
  srv->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Access-Control-Allow-Origin")) res.set_header("Access-Control-Allow-Origin", "*");
  });

  int bound = -1;
  if (fPort == 0) {
    bound = srv->bind_to_any_port(fBindAddress);
  } else if (srv->bind_to_port(fBindAddress, fPort)) {
    bound = fPort;
  }
  if (bound <= 0) {
    throw std::runtime_error("Impossibile avviare il server HTTP sulla porta " + std::to_string(fPort) + ": " +
                             BindFailureReason(fBindAddress, fPort));
  }
  httplib::Server* raw = srv.get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  fListenThread = std::thread([raw, ended] {
    raw->listen_after_bind();
    ended->store(true);
  });
  // stop() is ignored until the listen loop runs, so wait for it here.
  while (!raw->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (!raw->is_running()) {
    fListenThread.join();
    throw std::runtime_error("Impossibile avviare il server HTTP sulla porta " + std::to_string(fPort));
  }
  fServer = std::move(srv);
  fBoundPort = static_cast<uint16_t>(bound);
}

void TdmTSHttpServer::Stop() {
  if (!fServer) return;
  fServer->stop();
  if (fListenThread.joinable()) fListenThread.join();
  fServer.reset();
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
