// The output channels: order, independence of channels, and a worker thread that can't be made.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "NetTestUtil.h"
#include "outputs/SenderChannel.h"

using namespace nettest;

namespace {

class FakeSend : public TSenderJob {
 public:
  explicit FakeSend(std::function<void()> body) : body_(std::move(body)) {}
  void Execute() override { body_(); }
  const char* ErrorPrefix() const override { return "UDP ERROR: "; }

 private:
  std::function<void()> body_;
};

void Post(TSenderChannel& channel, std::function<void()> body) {
  channel.Post(std::make_unique<FakeSend>(std::move(body)));
}

// Restores the real thread starter however the test ends.
struct FailingThreads {
  FailingThreads() {
    SetSenderThreadStarterForTests(
        [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
  }
  ~FailingThreads() { SetSenderThreadStarterForTests(nullptr); }
};

}  // namespace

TEST(SenderChannel, SendsRunOneAtATimeInTheOrderPosted) {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> inside{0}, mostInside{0};
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  {
    TSenderChannel channel;
    // The first send holds the worker until everything is queued.
    Post(channel, [started] { started.wait(); });
    for (int i = 0; i < 200; ++i) {
      Post(channel, [&, i] {
        int now = ++inside;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard l(lock);
          order.push_back(i);
        }
        --inside;
      });
    }
    go.set_value();
  }
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(mostInside.load(), 1);
}

TEST(SenderChannel, ASlowSendHoldsUpOnlyItsOwnChannel) {
  TSenderChannel slow, quick;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Post(slow, [released] { released.wait(); });
  std::promise<void> done;
  Post(quick, [] {});
  Post(quick, [&done] { done.set_value(); });
  // Hang detector: the quick channel finishes while the slow one is still held.
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(SenderThreadsRunning(), 1);
  release.set_value();
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
}

TEST(SenderChannel, OwnerMayGoWhileASendRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> after{false};
  auto channel = std::make_unique<TSenderChannel>();
  Post(*channel, [released] { released.wait(); });
  Post(*channel, [&after] { after = true; });
  // The owner goes without waiting (hang detector), and the queued send still runs.
  auto gone = std::async(std::launch::async, [&channel] { channel.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_TRUE(after);
}

TEST(SenderChannel, ThreadThatCannotBeMadeIsOneLogLine) {
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  LogWatch log;
  TSenderChannel channel;
  std::atomic<int> ran{0};
  {
    FailingThreads failing;
    EXPECT_NO_THROW(Post(channel, [&ran] { ran += 1; }));
  }
  ASSERT_EQ(log.Count("UDP ERROR: "), 1);
  EXPECT_NE(log.Lines().front().find("risorsa momentaneamente non disponibile"), std::string::npos)
      << log.Lines().front();
  EXPECT_EQ(SenderThreadsRunning(), 0);

  // The dropped card is not sent later; the next one goes as usual.
  Post(channel, [&ran] { ran += 10; });
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_EQ(ran.load(), 10);
}
