#pragma once
// A serial port driven by the test: each RecvPacket hands out the next queued poll; what is
// queued when the port discards its input is gone.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "badge/BRU53BadgeReader.h"

struct FakeLine {
  struct Poll {
    std::string bytes;
    int error = SerialOk;  // SerialOk: SerialErrTimeout when `bytes` is empty
  };
  std::deque<Poll> polls;
  std::vector<std::string> connects;  // every path Connect was given
  int connectError = SerialOk;
  int configError = SerialOk;
  int openPorts = 0;
  int discards = 0;  // DiscardInput calls; each drops the polls queued so far

  void Push(std::string bytes, int error = SerialOk) { polls.push_back({std::move(bytes), error}); }
};

class FakePort : public TSerialPort {
 public:
  explicit FakePort(std::shared_ptr<FakeLine> line) : fLine(std::move(line)) {}
  ~FakePort() override {
    if (fOpen) --fLine->openPorts;
  }
  void Connect(const std::string& path) override {
    fLine->connects.push_back(path);
    fError = fLine->connectError;
    fOpen = fError == SerialOk;
    if (fOpen) ++fLine->openPorts;
  }
  void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) override {
    bool settings = baud == 9600 && bits == 8 && parity == 'N' && stop == 1 && !softflow && !hardflow;
    fError = !settings ? SerialErrWrongParam : fLine->configError;
  }
  void DiscardInput() override {
    ++fLine->discards;
    fLine->polls.clear();
    fError = SerialOk;
  }
  std::string RecvPacket(int) override {
    if (fLine->polls.empty()) {
      fError = SerialErrTimeout;
      return {};
    }
    FakeLine::Poll p = std::move(fLine->polls.front());
    fLine->polls.pop_front();
    fError = p.error != SerialOk ? p.error : p.bytes.empty() ? SerialErrTimeout : SerialOk;
    return p.bytes;
  }
  int LastError() const override { return fError; }
  bool InstanceActive() const override { return fOpen; }

 private:
  std::shared_ptr<FakeLine> fLine;
  int fError = SerialOk;
  bool fOpen = false;
};

// Routes a reader's port to `line`.
inline void UseFakeLine(TBRU53BadgeReader& r, const std::shared_ptr<FakeLine>& line) {
  r.SetPortFactory([line] { return std::make_unique<FakePort>(line); });
}
