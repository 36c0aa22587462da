#pragma once
// The HTTP output: serves the last card's text ("/GETCARD"), the reader status ("/STATUS"), sets the
// card text back to the empty template ("/CLEAR") and answers everything else with the banner.
//
// One libmicrohttpd server, which listens on the port itself, with a few worker threads and the
// library's own limits: the connections open at once, one client address's share of them, the
// memory of each connection (which bounds the request head it can read) and the idle time after
// which a connection closes. What goes beyond them gets the library's own answer. Stop closes
// every open connection at once instead of waiting for its client. The two texts are guarded by
// fLock, held only for the copy. Port, Start and Stop belong to the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct MHD_Daemon;

class TdmTSHttpServer {
 public:
  using TNotifyEvent = std::function<void(TdmTSHttpServer* Sender)>;

  static constexpr const char* Banner = "Korvane3 HTTP SERVER running";
  // The body of a 500 answer: a request whose answer could not be made (a "/CLEAR" whose
  // template fails); the reason goes to the log.
  static constexpr const char* ErrorText = "ERROR";
  // The 8-bit text as it is, for programs; browsers (a request with "Origin" or "Sec-Fetch-Mode")
  // get it in UTF-8, which fetch() decodes whatever the label says.
  static constexpr const char* ContentType = "text/plain; charset=windows-1252";
  static constexpr const char* BrowserContentType = "text/plain; charset=utf-8";
  // How long a browser may reuse a preflight answer.
  static constexpr unsigned PreflightMaxAgeSeconds = 600;

  // Connections served at once; more wait in the listen queue until one closes.
  static constexpr unsigned MaxConnections = 256;
  // Connections one client address may hold at once: a quarter, so one machine (or one program
  // on this one) can't take every slot; the library closes its further ones as they open.
  static constexpr unsigned MaxConnectionsPerAddress = MaxConnections / 4;
  // Memory of one connection, taken when it opens: the library reads the request head into it
  // and keeps there its record of each header line, cookie and argument. 128 KiB serves the
  // usual heads up to 16 KiB whatever their shape (one cookie of 16 KiB, hundreds of lines or of
  // small cookies, a long address); a head the memory can't hold gets the library's error answer.
  static constexpr size_t ConnectionMemory = 128 * 1024;
  static constexpr unsigned ListenBacklog = 511;
  // Seconds without a byte from the client, or without progress in sending it the answer, after
  // which the library closes a connection; also the idle limit of a kept-alive connection.
  static constexpr unsigned ConnectionTimeoutSeconds = 10;

  TdmTSHttpServer();
  ~TdmTSHttpServer();  // stops the server
  TdmTSHttpServer(const TdmTSHttpServer&) = delete;
  TdmTSHttpServer& operator=(const TdmTSHttpServer&) = delete;

  // Binds the port on the bind address and starts accepting. Throws std::runtime_error (8-bit
  // Italian text naming the port) when the port can't be bound or the server can't start; the
  // server then stays inactive. Does nothing while already active.
  void Start();
  // Stops accepting and closes every open connection at once, whatever its client is doing.
  void Stop();
  bool Active() const { return fDaemon != nullptr; }

  // Stops the server and sets the port used by the next Start (0: one the system assigns).
  void SetPort(uint16_t aPort);
  uint16_t GetPort() const { return fPort; }
  // The port actually listened on while active (the assigned one for port 0), else 0.
  uint16_t BoundPort() const { return fBoundPort; }
  // Address to listen on; every local address ("0.0.0.0") unless changed (tests use 127.0.0.1).
  // Takes effect at the next Start.
  void SetBindAddress(const std::string& address) { fBindAddress = address; }
  // The idle time in seconds (ConnectionTimeoutSeconds unless changed; tests shorten it). Takes
  // effect at the next Start.
  void SetConnectionTimeout(unsigned seconds) { fTimeoutSeconds = seconds; }

  std::string GetDataCard() const;
  void SetDataCard(const std::string& text);  // 8-bit
  std::string GetStatusReaders() const;
  void SetStatusReaders(const std::string& text);

  // Called on a worker thread for "/CLEAR", without fLock held.
  void SetOnCommandClear(TNotifyEvent handler);

  // The answer to one request: the body served for `method` and `path` (the path without its
  // query). Runs OnCommandClear for "/CLEAR" and throws on what it throws. Used by the worker
  // threads.
  std::string HandleCommandGet(const std::string& method, const std::string& path);

 private:
  // The library's callbacks read only these and reach the rest through HandleCommandGet; they
  // are ready before the server starts and stay until it has stopped.
  mutable std::mutex fLock;
  std::string fdataCard;
  std::string fStatusreader;
  TNotifyEvent fOnCommandClear;

  // Main thread only.
  uint16_t fPort = 80;
  uint16_t fBoundPort = 0;
  std::string fBindAddress = "0.0.0.0";
  unsigned fTimeoutSeconds = ConnectionTimeoutSeconds;
  MHD_Daemon* fDaemon = nullptr;
};

// The one HTTP data module, created and freed by the manager; nullptr outside its life.
extern TdmTSHttpServer* dmTSHttpServer;
