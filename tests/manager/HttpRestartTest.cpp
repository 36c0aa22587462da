// The HTTP output stopped and started hundreds of times on the same port, as "Salva", a restore or
// a resume do, while clients on other threads connect and poll "/GETCARD" without pause: no
// crash, no race (this also runs under ThreadSanitizer and AddressSanitizer), no descriptor left
// over, and every Start listening again.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "outputs/TSHttpServer.h"

using namespace nettest;

namespace {

const std::string kGetCard = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Clients that poll until told to stop: even ones open a connection for every request, odd ones
// keep theirs alive until the server closes it.
class Pollers {
 public:
  Pollers(uint16_t port, int count) {
    for (int i = 0; i < count; ++i) fThreads.emplace_back([this, port, fresh = i % 2 == 0] { Poll(port, fresh); });
  }
  ~Pollers() { Finish(); }
  void Finish() {
    fDone = true;
    for (auto& t : fThreads)
      if (t.joinable()) t.join();
  }
  unsigned Answered() const { return fAnswered; }
  unsigned WrongAnswers() const { return fWrong; }

 private:
  void Poll(uint16_t port, bool fresh) {
    while (!fDone) {
      const int fd = ConnectLocal(port);
      if (fd < 0) continue;  // between a Stop and its Start
      while (!fDone && SendAll(fd, kGetCard)) {
        const auto answers = ParseAnswers(Receive(fd, 1));
        if (answers.empty()) break;  // closed by a Stop
        ++(answers[0].status == 200 && answers[0].body == "card" ? fAnswered : fWrong);
        if (fresh) break;
      }
      ::close(fd);
    }
  }

  std::atomic<bool> fDone{false};
  std::atomic<unsigned> fAnswered{0};
  std::atomic<unsigned> fWrong{0};
  std::vector<std::thread> fThreads;
};

}  // namespace

TEST(HttpRestart, StopAndStartWhileClientsPoll) {
  constexpr int kRounds = 300;
  {  // whatever the library opens once for good, before the count
    TdmTSHttpServer warmUp;
    warmUp.SetBindAddress("127.0.0.1");
    warmUp.SetPort(0);
    warmUp.Start();
    EXPECT_EQ(HttpGet(warmUp.BoundPort(), "/PROFILE"), "NOT YET IMPLEMENTED");
  }
  const size_t before = OpenDescriptors();
  {
    TdmTSHttpServer srv;
    srv.SetBindAddress("127.0.0.1");
    srv.SetPort(0);
    srv.SetDataCard("card");
    srv.Start();
    const uint16_t port = srv.BoundPort();
    Pollers pollers(port, 4);
    int notListening = 0;
    for (int round = 0; round < kRounds; ++round) {
      srv.SetPort(port);  // stops the server, as the manager's start does
      try {
        srv.Start();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "round " << round << ": " << e.what();
        break;
      }
      if (Exchange(port, kGetCard).body != "card") ++notListening;
    }
    pollers.Finish();
    EXPECT_EQ(notListening, 0);
    EXPECT_EQ(pollers.WrongAnswers(), 0u);
    EXPECT_GT(pollers.Answered(), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}
