#pragma once
// One short-lived thread per card and output: the UDP datagram, the TCP connection that writes the
// text and closes, the output file. Each thread gets finished 8-bit bytes, owns copies of
// everything it uses, is never waited for and reports failures only as event-log lines
// ("UDP ERROR: ", "TCP ERROR: ", "FILE SAVE ERROR: "). A thread may outlive the manager.
#include <cstdint>
#include <string>

// What the TCP and UDP senders share: destination, text and socket, and the thread body that
// sends once (an empty text does nothing), logs a failure as `aErrorPrefix` + reason and closes.
class TThreadTSNetClient {
 public:
  virtual ~TThreadTSNetClient() = default;
  // The thread's body; public so it can also run on the caller's thread.
  void Execute();

 protected:
  TThreadTSNetClient(const char* aErrorPrefix, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                     uint64_t AHandle);
  // Sends fdataTosend (never empty here); throws with the reason.
  virtual void SendData() = 0;
  // Runs after SendData, also when it failed.
  virtual void CloseSocket();

  std::string fServerip;
  uint16_t fPort;
  int fSocket = -1;
  std::string fdataTosend;

 private:
  const char* fErrorPrefix;
  [[maybe_unused]] uint64_t fWhandle;
};

// Connects (IPv4, time-out 10000 ms), writes the text once and closes.
class TThreadTSTcpClient : public TThreadTSNetClient {
 public:
  // Starts the detached thread. Throws std::system_error when the thread can't be created.
  static void Create(const std::string& aServerIp, uint16_t aPort, const std::string& adatatosend,
                     uint64_t AHandle = 0);

  TThreadTSTcpClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle);

 private:
  void SendData() override;
  void CloseSocket() override;
};

// Sends the text as one IPv4 datagram; "255.255.255.255" is sent as a broadcast.
class TThreadTSUDPClient : public TThreadTSNetClient {
 public:
  static void Create(const std::string& aServerIp, uint16_t aPort, const std::string& adatatosend,
                     uint64_t AHandle = 0);

  TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle);

 private:
  void SendData() override;
};

// Writes the text to `aFileName` (a path in the file system's encoding), creating missing folders.
// Replacing: written under the temporary name (extension ".dvx", or ".dv1" for a ".dvx" target),
// then renamed over the target, so a reader never sees a half-written file. Appending: added at the
// end of an existing target. Writes of this process are serialized, so two cards aimed at the same
// file can't interleave their bytes.
class TThreadTSFileSaveClient {
 public:
  static void Create(const std::string& aFileName, const std::string& adatatowrite, bool aappend, uint64_t AHandle = 0);

  TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend, uint64_t AHandle);
  void Execute();

  // The temporary name used for `target`.
  static std::string TempFileName(const std::string& target);

 private:
  void WriteData();
  std::string fFileName;
  [[maybe_unused]] uint64_t fWhandle;
  std::string fdataTowrite;
  bool fappend;
};

// The output file's full path for `name` (8-bit, already expanded) inside `folder` (8-bit): both
// converted to UTF-8, joined with '/'. The name may name subfolders, but must stay inside the
// folder: an absolute name, a ".." component, or a NUL byte is refused. On refusal `error` holds
// the reason (8-bit Italian text) and the result is false.
bool OutputFilePath(const std::string& folder, const std::string& name, std::string& path, std::string& error);

// How many sender threads are running now (tests wait for zero).
int SenderThreadsRunning();
// Waits until no sender thread runs, at most `timeoutMs`; true when none runs.
bool WaitSenderThreadsIdle(int timeoutMs);
