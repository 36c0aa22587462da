#pragma once
// The HTTP output: serves the last card's text ("/GETCARD"), the reader status ("/STATUS"), sets the
// card text back to the empty template ("/CLEAR") and answers everything else with the banner.
//
// One libmicrohttpd server with a few worker threads and the library's own limits: the connections
// open at once, one client address's share of them, the memory of each connection (which bounds
// the request head it can read) and the idle time after which a connection closes. What goes
// beyond them gets the library's own answer. The listening socket is this object's own, handed to
// the library: a restart on the same address and port (SetPort, then Start) keeps it listening
// all through, so no connection is refused and no other program can bind the port meanwhile.
// Stop closes every open connection at once instead of waiting for its client, and then the
// socket. The two texts are guarded by fLock, held only for the copy. Port, Start and Stop belong
// to the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
  // Connections one client address may hold at once: a quarter, so one machine elsewhere can't
  // take every slot; the library closes its further ones as they open. A program on this machine
  // can still take them all, connecting from several loopback addresses (all of 127/8 is local).
  static constexpr unsigned MaxConnectionsPerAddress = MaxConnections / 4;
  // Memory of one connection, taken when it opens: the library reads the request head into it
  // and keeps there its record of each header line, cookie and argument. 32 KiB is the most that
  // libmicrohttpd (0.9.75 and 1.0) takes with malloc; above it, it maps and unmaps every
  // connection's memory, which makes a new connection over ten times dearer. It holds a head of
  // one field up to about 32 KiB, one cookie up to about 16 KiB, or a few hundred header lines,
  // cookies or query arguments; a head it can't hold gets the library's error answer (README).
  static constexpr size_t ConnectionMemory = 32 * 1024;
  static constexpr unsigned ListenBacklog = 511;
  // How long a restart (SetPort, then Start) lets the previous server answer the requests it had
  // begun and the connections it had taken and not yet answered, before it ends them all.
  static constexpr unsigned RestartGraceMs = 50;
  // Seconds without a byte from the client, or without progress in sending it the answer, after
  // which the library closes a connection; also the idle limit of a kept-alive connection.
  static constexpr unsigned ConnectionTimeoutSeconds = 10;

  TdmTSHttpServer();
  ~TdmTSHttpServer();  // stops the server
  TdmTSHttpServer(const TdmTSHttpServer&) = delete;
  TdmTSHttpServer& operator=(const TdmTSHttpServer&) = delete;

  // Listens on the port and bind address (keeping the socket already held when it is on them,
  // else binding a new one and only then closing the old) and starts accepting; after SetPort,
  // the previous server then has up to RestartGraceMs to answer what it had taken or begun. Throws
  // std::runtime_error (8-bit Italian text naming the port and the reason the bind gave) when the
  // port can't be bound or the server can't start; the server is then stopped, its socket closed.
  // Does nothing while already active.
  void Start();
  // Stops accepting, closes every open connection at once, whatever its client is doing, and
  // closes the listening socket.
  void Stop();
  bool Active() const { return fRun != nullptr; }

  // Stops accepting and sets the port used by the next Start (0: one the system assigns, or the
  // one held). The listening socket stays open: new connections wait in its queue for that
  // Start, and the connections already open are served until it, then closed.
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
  struct TRun;
  void Quiesce();  // stops accepting; the server goes on with its connections as fRetiring
  uint16_t fPort = 80;
  uint16_t fBoundPort = 0;
  std::string fBindAddress = "0.0.0.0";
  unsigned fTimeoutSeconds = ConnectionTimeoutSeconds;
  int fListenFd = -1;               // the listening socket, held from Start to Stop
  uint32_t fListenAddress = 0;      // its address, network order
  std::unique_ptr<TRun> fRun;       // the server accepting
  std::unique_ptr<TRun> fRetiring;  // quiesced by SetPort, stopped by the next Start or Stop
};
