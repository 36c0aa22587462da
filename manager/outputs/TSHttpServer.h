#pragma once
// The HTTP output: serves the last card's text ("/GETCARD"), the reader status ("/STATUS"), sets the
// card text back to the empty template ("/CLEAR") and answers everything else with the banner.
//
// The port is open to the whole network, so no client may stall or sink it: a request's line and
// headers must fit a fixed per-connection memory, only so many connections are served at once
// (the rest wait in the listen queue), and each request must arrive, and its answer leave, within
// a total deadline. A few worker threads serve every connection; none is made per client. Stop
// closes the open connections instead of waiting for them. The two texts are guarded by fLock,
// held only for the copy. Port, Start and Stop belong to the main thread.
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
  // The 8-bit text as it is, for programs; browsers (a request with "Origin" or "Sec-Fetch-Mode")
  // get it in UTF-8, which fetch() decodes whatever the label says.
  static constexpr const char* ContentType = "text/plain; charset=windows-1252";
  static constexpr const char* BrowserContentType = "text/plain; charset=utf-8";
  // How long a browser may reuse a preflight answer.
  static constexpr unsigned PreflightMaxAgeSeconds = 600;

  // The largest request head (request line and headers) served; a larger one gets "431" and the
  // connection is closed. Any single field fits up to the whole head, a cookie included.
  static constexpr size_t MaxHeadBytes = 16 * 1024;
  // Memory of one connection, fixed when it opens: the head is read into it whole, beside the
  // server's record of each header line, cookie and query argument (64 bytes each) and a copy of
  // the cookie, and the answer's head is built in it. Eight times the largest head: a head within
  // it is served with up to about 1,700 lines, cookies and arguments together, that is whatever
  // its shape unless those average under 10 bytes each. The library clears the whole of it after
  // every answer on a kept-alive connection, so it can't be sized for the last pathological shape
  // (a 16 KiB head of one-byte cookies needs 1.1 MB) without slowing every answer.
  static constexpr size_t ConnectionMemory = 8 * MaxHeadBytes;
  // Connections served at once; more wait in the listen queue until one closes.
  static constexpr unsigned MaxConnections = 256;
  // Connections one client address may hold at once: a quarter, so one machine (or one program
  // on this one) can't take every slot; its connections beyond that are closed as they open,
  // and other addresses are still served at once.
  static constexpr unsigned MaxConnectionsPerAddress = MaxConnections / 4;
  static constexpr int ListenBacklog = 511;
  // Seconds a connection has, from its opening or from its previous answer, for the next request
  // to arrive whole and be answered; also the idle time after which a kept-alive connection closes.
  static constexpr unsigned RequestDeadlineSeconds = 10;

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
  bool Active() const { return fRunning != nullptr; }

  // Stops the server and sets the port used by the next Start (0: one the system assigns).
  void SetPort(uint16_t aPort);
  uint16_t GetPort() const { return fPort; }
  // The port actually listened on while active (the assigned one for port 0), else 0.
  uint16_t BoundPort() const { return fBoundPort; }
  // Address to listen on; every local address ("0.0.0.0") unless changed (tests use 127.0.0.1).
  // Takes effect at the next Start.
  void SetBindAddress(const std::string& address) { fBindAddress = address; }
  // The request deadline in seconds (RequestDeadlineSeconds unless changed; tests shorten it).
  // Takes effect at the next Start.
  void SetRequestDeadline(unsigned seconds) { fDeadlineSeconds = seconds; }

  std::string GetDataCard() const;
  void SetDataCard(const std::string& text);  // 8-bit
  std::string GetStatusReaders() const;
  void SetStatusReaders(const std::string& text);

  // Called on a worker thread for "/CLEAR", without fLock held.
  void SetOnCommandClear(TNotifyEvent handler);

  // The answer to one request: the body served for `method` and `path` (the path without its
  // query). Runs OnCommandClear for "/CLEAR". Used by the worker threads.
  std::string HandleCommandGet(const std::string& method, const std::string& path);

 private:
  struct TRunning;

  mutable std::mutex fLock;
  std::string fdataCard;
  std::string fStatusreader;
  TNotifyEvent fOnCommandClear;

  uint16_t fPort = 80;
  uint16_t fBoundPort = 0;
  std::string fBindAddress = "0.0.0.0";
  unsigned fDeadlineSeconds = RequestDeadlineSeconds;
  std::unique_ptr<TRunning> fRunning;
};

// The one HTTP data module, created and freed by the manager; nullptr outside its life.
extern TdmTSHttpServer* dmTSHttpServer;
