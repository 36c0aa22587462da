#pragma once
// A serial port driven by the test. Its line is a pipe: the reader's own thread waits on it and
// takes what the test pushes, as it would from a real port. What is pushed while no port is open
// waits for the next one, and is gone when that port discards its input. Connect, Config,
// DiscardInput and the counters belong to the test's thread; the reader's thread only reads.
// Taken() tells when the reader's thread has read everything pushed and queued it: a test that
// sets the clock before each push then knows the time each piece was given.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "badge/BRU53BadgeReader.h"

struct FakeLine {
  std::vector<std::string> connects;  // every path Connect was given
  int connectError = SerialOk;
  int configError = SerialOk;
  int openPorts = 0;
  int discards = 0;   // DiscardInput calls
  std::string early;  // pushed while no port was open
  int writeFd = -1;   // the open port's line
  std::atomic<int> hangupError{SerialErrReadFailed};
  // The open port's line: bytes written to it, and bytes its reads and discards took off it.
  std::atomic<uint64_t> pushed{0}, taken{0};
  // A read gave bytes, and the reader has not yet come back to wait for more (it asks for the
  // port's handle before each wait, once what it read is queued).
  std::atomic<bool> pieceOut{false};

  // Reads that found the line hung up.
  std::atomic<int> hangupsSeen{0};

  bool Taken() const { return taken == pushed && !pieceOut; }

  // The reader sends `bytes` (written whole: a pipe's reader takes them in pieces of its own).
  void Push(const std::string& bytes) {
    if (writeFd < 0) {
      early += bytes;
      return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(writeFd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
      pushed += static_cast<uint64_t>(n);
    }
  }
  // The line goes (a USB reader pulled out): after what was pushed, the port reads `error`.
  void HangUp(int error = SerialErrReadFailed) {
    hangupError = error;
    if (writeFd >= 0) ::close(writeFd);
    writeFd = -1;
  }
};

class FakePort : public TSerialPort {
 public:
  explicit FakePort(std::shared_ptr<FakeLine> line) : fLine(std::move(line)) {}
  ~FakePort() override {
    if (fRead < 0) return;
    ::close(fRead);
    if (fLine->writeFd == fWrite && fWrite >= 0) {
      ::close(fWrite);
      fLine->writeFd = -1;
    }
    --fLine->openPorts;
  }
  void Connect(const std::string& path) override {
    fLine->connects.push_back(path);
    fError = fLine->connectError;
    if (fError != SerialOk) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      fError = SerialErrNotOpen;
      return;
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // the port's side never blocks; the test's does
    fRead = fds[0];
    fWrite = fds[1];
    fLine->writeFd = fWrite;
    fLine->pushed = 0;
    fLine->taken = 0;
    ++fLine->openPorts;
    std::string early = std::move(fLine->early);
    fLine->early.clear();
    fLine->Push(early);
  }
  void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) override {
    bool settings = baud == 9600 && bits == 8 && parity == 'N' && stop == 1 && !softflow && !hardflow;
    fError = !settings ? SerialErrWrongParam : fLine->configError;
  }
  void DiscardInput() override {
    ++fLine->discards;
    char buf[4096];
    for (ssize_t n; (n = ::read(fRead, buf, sizeof buf)) > 0;) fLine->taken += static_cast<uint64_t>(n);
    fError = SerialOk;
  }
  std::string RecvPacket(int) override {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fRead, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      fError = n == 0 ? fLine->hangupError.load() : out.empty() ? SerialErrTimeout : SerialOk;
      if (n == 0) ++fLine->hangupsSeen;
      if (!out.empty()) {
        fLine->pieceOut = true;
        fLine->taken += out.size();
      }
      return out;
    }
  }
  int LastError() const override { return fError; }
  bool InstanceActive() const override { return fRead >= 0; }
  int Handle() const override {
    fLine->pieceOut = false;
    return fRead;
  }

 private:
  std::shared_ptr<FakeLine> fLine;
  int fError = SerialOk;
  int fRead = -1, fWrite = -1;
};

// Routes a reader's port to `line`.
inline void UseFakeLine(TBRU53BadgeReader& r, const std::shared_ptr<FakeLine>& line) {
  r.SetPortFactory([line] { return std::make_unique<FakePort>(line); });
}
