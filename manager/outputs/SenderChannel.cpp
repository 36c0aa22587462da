#include "outputs/SenderChannel.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Ansi.h"
#include "core/ErrnoText.h"
#include "log/UTSLog.h"

namespace {

// A plain counter: it has nothing to destroy, so a worker may still count itself out while the
// program ends.
std::atomic<int> gWorkers{0};

using TStarter = std::function<void(std::function<void()>)>;

TStarter& StarterOverride() {
  static TStarter starter;
  return starter;
}

void StartThread(std::function<void()> body) {
  if (StarterOverride()) {
    StarterOverride()(std::move(body));
    return;
  }
  std::thread(std::move(body)).detach();
}

// The line for a card whose send could not start: no thread could be made.
std::string NotStarted(const TSenderJob& job, const std::string& why) {
  return std::string(job.ErrorPrefix()) + "invio della tessera non avviato (impossibile creare il thread): " + why;
}

}  // namespace

struct TSenderChannel::TQueue {
  std::mutex lock;
  std::deque<std::unique_ptr<TSenderJob>> jobs;
  // Set while a worker serves the queue; the worker clears it, under the lock, only when it has
  // found the queue empty and is about to end. So the queue is empty whenever no worker runs.
  bool workerRunning = false;
};

TSenderChannel::TSenderChannel() : fQueue(std::make_shared<TQueue>()) {}

TSenderChannel::~TSenderChannel() = default;

void TSenderChannel::Post(std::unique_ptr<TSenderJob> job) {
  std::string failure;
  {
    std::lock_guard lock(fQueue->lock);
    fQueue->jobs.push_back(std::move(job));
    if (fQueue->workerRunning) return;
    gWorkers.fetch_add(1);
    try {
      StartThread([q = fQueue] { Serve(q); });
      fQueue->workerRunning = true;
      return;
    } catch (const std::system_error& e) {
      failure = NotStarted(*fQueue->jobs.back(), SystemErrorText(e.code().value()));
    } catch (const std::exception& e) {
      failure = NotStarted(*fQueue->jobs.back(), Utf8ToAnsi(e.what()));
    }
    gWorkers.fetch_sub(1);
    // No worker ran, so the queue held nothing before this job.
    fQueue->jobs.clear();
  }
  LogMessage(failure);
}

void TSenderChannel::Serve(std::shared_ptr<TQueue> q) {
  for (;;) {
    std::unique_ptr<TSenderJob> job;
    {
      std::lock_guard lock(q->lock);
      if (q->jobs.empty()) {
        q->workerRunning = false;
        break;
      }
      job = std::move(q->jobs.front());
      q->jobs.pop_front();
    }
    try {
      job->Execute();
    } catch (...) {
      // Execute logs its own failures; whatever else escapes must not end the program.
    }
  }
  q.reset();
  gWorkers.fetch_sub(1);
}

int SenderThreadsRunning() { return gWorkers.load(); }

bool WaitSenderThreadsIdle(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (gWorkers.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SetSenderThreadStarterForTests(TStarter starter) { StarterOverride() = std::move(starter); }
