#pragma once
// A hang detector for code that must never wait on a FIFO. Should the code still be running once
// the time is up, a writer opens and closes each FIFO again and again, so that a reader stuck on
// one goes on, and Fired() tells the test. Nothing is timed: the limit only ends a hang.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

class TFifoWatchdog {
 public:
  explicit TFifoWatchdog(std::vector<std::filesystem::path> fifos,
                         std::chrono::seconds limit = std::chrono::seconds(30))
      : fifos_(std::move(fifos)), thread_([this, limit] { Run(limit); }) {}
  ~TFifoWatchdog() { Stop(); }
  TFifoWatchdog(const TFifoWatchdog&) = delete;
  TFifoWatchdog& operator=(const TFifoWatchdog&) = delete;

  // The code under test is done.
  void Stop() {
    {
      std::lock_guard lock(m_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Fired() const {
    std::lock_guard lock(m_);
    return fired_;
  }

 private:
  void Run(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    if (cv_.wait_for(lock, limit, [this] { return stopped_; })) return;
    fired_ = true;
    while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; })) {
      for (const auto& f : fifos_) {
        const int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
      }
    }
  }

  std::vector<std::filesystem::path> fifos_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};
