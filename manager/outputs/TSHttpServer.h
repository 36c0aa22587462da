#pragma once
// The HTTP output: serves the last card's text ("/GETCARD"), the reader status ("/STATUS"), sets the
// card text back to the empty template ("/CLEAR") and answers everything else with the banner.
// A listening thread and one thread per connection; the two texts are guarded by fLock, held only
// for the copy. Port, Start and Stop belong to the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class TdmTSHttpServer {
 public:
  using TNotifyEvent = std::function<void(TdmTSHttpServer* Sender)>;

  static constexpr const char* Banner = "Korvane3 HTTP SERVER running";
  static constexpr const char* ContentType = "text/plain; charset=windows-1252";

  TdmTSHttpServer();
  ~TdmTSHttpServer();  // stops the server
  TdmTSHttpServer(const TdmTSHttpServer&) = delete;
  TdmTSHttpServer& operator=(const TdmTSHttpServer&) = delete;

  // Binds the port on the bind address and starts accepting. Throws std::runtime_error (8-bit
  // Italian text naming the port) when the port can't be bound; the server then stays inactive.
  // Does nothing while already active.
  void Start();
  // Stops accepting and waits for the connection threads (an idle keep-alive connection is given
  // up within about a second, a request stalled halfway within two).
  void Stop();
  bool Active() const { return fServer != nullptr; }

  // Stops the server and sets the port used by the next Start (0: one the system assigns).
  void SetPort(uint16_t aPort);
  uint16_t GetPort() const { return fPort; }
  // The port actually listened on while active (the assigned one for port 0), else 0.
  uint16_t BoundPort() const { return fBoundPort; }
  // Address to listen on; every local address ("0.0.0.0") unless changed (tests use 127.0.0.1).
  // Takes effect at the next Start.
  void SetBindAddress(const std::string& address) { fBindAddress = address; }

  std::string GetDataCard() const;
  void SetDataCard(const std::string& text);  // 8-bit
  std::string GetStatusReaders() const;
  void SetStatusReaders(const std::string& text);

  // Called on the connection thread of "/CLEAR", without fLock held.
  void SetOnCommandClear(TNotifyEvent handler);

  // The answer to one request: the body served for `method` and `path` (the path without its
  // query). Runs OnCommandClear for "/CLEAR". Used by the connection threads.
  std::string HandleCommandGet(const std::string& method, const std::string& path);

 private:
  mutable std::mutex fLock;
  std::string fdataCard;
  std::string fStatusreader;
  TNotifyEvent fOnCommandClear;

  uint16_t fPort = 80;
  uint16_t fBoundPort = 0;
  std::string fBindAddress = "0.0.0.0";
  std::unique_ptr<httplib::Server> fServer;
  std::thread fListenThread;
};

// The one HTTP data module, created and freed by the manager; nullptr outside its life.
extern TdmTSHttpServer* dmTSHttpServer;
