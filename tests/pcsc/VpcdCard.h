#pragma once
// The card side of the vpcd virtual reader: connecting to the reader's TCP port inserts the card,
// closing the socket removes it. Every message is a 2-byte big-endian length and a payload; a
// 1-byte payload is a control (0 power off, 1 power on, 2 reset, 4 ATR wanted), anything else a
// command APDU answered with data + SW1 SW2.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CnsCard.h"

// vpcd's first reader ("Virtual PCD 00 00") listens here, the second one on the next port.
constexpr std::uint16_t kVpcdPort = 35963;

class TVpcdCard {
 public:
  explicit TVpcdCard(TCnsCardModel model) : model_(std::move(model)) {}
  ~TVpcdCard() { Remove(); }
  TVpcdCard(const TVpcdCard&) = delete;
  TVpcdCard& operator=(const TVpcdCard&) = delete;

  // Connects to 127.0.0.1:port (retrying up to 5 s while nothing listens). False on failure.
  bool Insert(std::uint16_t port);
  // Pulls the card out: closes the socket and waits for the answering thread.
  void Remove();
  bool Inserted() const { return fd_ >= 0; }

  // When set and true for a command, the card is pulled out instead of answering it.
  std::function<bool(const TBytes&)> removeOn;

  // Commands received so far (thread-safe copy).
  std::vector<TBytes> Commands() const;

 private:
  void Serve();
  bool SendFrame(const TBytes& payload);

  TCnsCardModel model_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<TBytes> commands_;
};
