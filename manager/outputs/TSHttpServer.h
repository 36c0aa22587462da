#pragma once
// The HTTP output: serves the last card's text ("/GETCARD"), the reader status ("/STATUS"), sets the
// card text back to the empty template ("/CLEAR") and answers everything else with the banner.
//
// The port is open to the whole network, so no client may stall or sink it. A front stage of our
// own accepts every connection, counts it against the limits (all slots, and one client address's
// share of them) and holds it until its first head (request line and headers) has arrived whole;
// then it hands it to one of two servers of the library, chosen by the head's shape: one with a
// small fixed memory per connection, kept alive between requests, for the heads that fit it with
// room to spare, and one with a memory large enough for any head up to the limit, a few
// connections at a time, each closed after its answer. A head over the limit gets one 431 from
// the front stage. Each request must arrive, and its answer leave, within a total deadline. A few
// worker threads serve every connection; none is made per client. Stop closes the open
// connections instead of waiting for them. The two texts are guarded by fLock, held only for the
// copy. Port, Start and Stop belong to the main thread.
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

  // The largest request head (request line and headers) served, whatever its shape: one field of
  // the whole size, a cookie included, hundreds of lines or thousands of tiny cookies. A larger one
  // gets "431" and the connection is closed.
  static constexpr size_t MaxHeadBytes = 16 * 1024;
  // Memory of one connection on the server most connections go to, fixed when it opens: the
  // library reads the head into one half of it and keeps in the other its record of each header
  // line, cookie and query argument (64 bytes each), a copy of the cookie header and the answer's
  // head. A first head goes there when it and its records take at most a FastShare-th of a half
  // (up to 8 KiB and about 120 entries), so later heads on the kept-alive connection may grow to
  // twice that. The library clears the whole memory after each answer, and takes it from the
  // ordinary heap only up to 32 KiB (a larger one is a mapping of its own, whose unmapping cost
  // 0.5 ms per connection at Stop on a virtual machine).
  static constexpr size_t ConnectionMemory = 2 * MaxHeadBytes;
  static constexpr unsigned FastShare = 2;
  // Memory of one connection on the roomy server: the library reads into one half of it, so the
  // other holds the records of the worst head up to MaxHeadBytes (one record per byte, a cookie
  // header of separators alone) even when the client sends much more behind the head. It is
  // touched only as far as used, and freed when the connection closes after its answer.
  static constexpr size_t RoomyConnectionMemory = 2304 * 1024;
  // Connections served at once, wherever they are (in the front stage or on either server); more
  // wait in the listen queue until one closes.
  static constexpr unsigned MaxConnections = 256;
  // Connections one client address may hold at once: a quarter, so one machine (or one program
  // on this one) can't take every slot; its connections beyond that are closed as they open,
  // and other addresses are still served at once.
  static constexpr unsigned MaxConnectionsPerAddress = MaxConnections / 4;
  // Connections on the roomy server at once, and from one address; a head that finds none free
  // waits for one, up to its deadline (then "503").
  static constexpr unsigned RoomyConnections = 8;
  static constexpr unsigned RoomyConnectionsPerAddress = RoomyConnections / 4;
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
