#pragma once
// One card's send on each network output: the UDP datagram and the TCP connection that writes the
// text and closes. Each send gets finished 8-bit bytes, owns copies of everything it uses and
// reports failures only as event-log lines ("UDP ERROR: ", "TCP ERROR: "). The manager posts them
// to one TSenderChannel per output, whose worker thread runs them in the order the cards were read.
#include <cstdint>
#include <string>

#include "outputs/SenderChannel.h"

// What the TCP and UDP senders share: destination, text and socket, and the body that sends once
// (an empty text does nothing), logs a failure as `aErrorPrefix` + reason and closes.
class TThreadTSNetClient : public TSenderJob {
 public:
  void Execute() override;
  const char* ErrorPrefix() const override { return fErrorPrefix; }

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
  TThreadTSTcpClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle);

 private:
  void SendData() override;
  void CloseSocket() override;
};

// Sends the text as one IPv4 datagram; "255.255.255.255" is sent as a broadcast.
class TThreadTSUDPClient : public TThreadTSNetClient {
 public:
  TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend, uint64_t AHandle);

 private:
  void SendData() override;
};
