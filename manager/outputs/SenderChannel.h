#pragma once
// One output channel (UDP, TCP or the file): the cards' sends run one after the other, in the order
// they were posted, on a worker thread of the channel's own. A slow peer thus delays only the later
// cards of its own channel, never another channel and never the caller.
//
// The worker starts when a send is posted and none runs, and ends once the queue is empty. It keeps
// the queue alive by itself, so the channel's owner may go, and the program may end, while a send is
// still under way: nobody waits for it, and it touches nothing the owner frees.
#include <functional>
#include <memory>

// One card's send on a channel.
class TSenderJob {
 public:
  virtual ~TSenderJob() = default;
  // Sends or writes; failures become event-log lines, nothing is thrown.
  virtual void Execute() = 0;
  // How the channel's log lines begin ("UDP ERROR: ", "TCP ERROR: ", "FILE SAVE ERROR: ").
  virtual const char* ErrorPrefix() const = 0;
};

class TSenderChannel {
 public:
  TSenderChannel();
  // Leaves the queued sends to the worker, which ends by itself when they are done.
  ~TSenderChannel();
  TSenderChannel(const TSenderChannel&) = delete;
  TSenderChannel& operator=(const TSenderChannel&) = delete;

  // Queues `job` after every send posted before it. When no worker runs and no thread can be
  // made, the job is dropped with one log line (its prefix + the reason); nothing is thrown for
  // that, so the caller goes on reading cards.
  void Post(std::unique_ptr<TSenderJob> job);

 private:
  struct TQueue;
  // The worker's body: runs the queued sends until the queue is empty.
  static void Serve(std::shared_ptr<TQueue> q);
  std::shared_ptr<TQueue> fQueue;
};

// How many channel workers run now, of every channel (tests and the benchmark wait for zero).
int SenderThreadsRunning();
// Waits until no channel worker runs, at most `timeoutMs`; true when none runs.
bool WaitSenderThreadsIdle(int timeoutMs);

// For tests: replaces how a worker thread is made (nullptr restores a detached std::thread). The
// starter runs `body` on a new thread, or throws std::system_error when it can't make one. Set it
// on the thread that posts, while no Post runs.
void SetSenderThreadStarterForTests(std::function<void(std::function<void()> body)> starter);
