// The HTTP output restarted hundreds of times on the same port, as "Salva", a restore or a resume
// do (SetPort, then Start), while clients on other threads connect and poll "/GETCARD" without
// pause: no crash, no race (this also runs under ThreadSanitizer and AddressSanitizer), no
// descriptor left over, no connection refused, and no other program able to bind the port.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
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
  unsigned Refused() const { return fRefused; }
  // New connections closed before their first answer: the old server answers what it has taken
  // for a short while at each restart, then closes the rest. (A kept-alive connection's end
  // can't tell a request lost from one sent after the close, as HTTP clients know, who send it
  // again on a new connection.)
  unsigned ClosedUnanswered() const { return fClosedUnanswered; }

 private:
  void Poll(uint16_t port, bool fresh) {
    while (!fDone) {
      const int fd = ConnectLocal(port);
      if (fd < 0) {
        ++fRefused;
        continue;
      }
      for (bool first = true; !fDone && SendAll(fd, kGetCard); first = false) {
        const auto answers = ParseAnswers(Receive(fd, 1));
        if (answers.empty()) {  // closed by a restart
          if (first) ++fClosedUnanswered;
          break;
        }
        ++(answers[0].status == 200 && answers[0].body == "card" ? fAnswered : fWrong);
        if (fresh) break;
      }
      ::close(fd);
    }
  }

  std::atomic<bool> fDone{false};
  std::atomic<unsigned> fAnswered{0};
  std::atomic<unsigned> fWrong{0};
  std::atomic<unsigned> fRefused{0};
  std::atomic<unsigned> fClosedUnanswered{0};
  std::vector<std::thread> fThreads;
};

// Another program trying, again and again, to take the port the way a server does (SO_REUSEADDR,
// bind, listen); counts its successes.
class Squatter {
 public:
  explicit Squatter(uint16_t port)
      : fThread([this, port] {
          while (!fDone) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in sa = Loopback(port);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0) ++fTaken;
            ::close(fd);
            ++fTries;
          }
        }) {}
  ~Squatter() { Finish(); }
  void Finish() {
    fDone = true;
    if (fThread.joinable()) fThread.join();
  }
  unsigned Taken() const { return fTaken; }
  unsigned Tries() const { return fTries; }

 private:
  std::atomic<bool> fDone{false};
  std::atomic<unsigned> fTaken{0};
  std::atomic<unsigned> fTries{0};
  std::thread fThread;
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
    Squatter squatter(port);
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
    squatter.Finish();
    EXPECT_EQ(notListening, 0);
    EXPECT_EQ(pollers.WrongAnswers(), 0u);
    EXPECT_GT(pollers.Answered(), 0u);
    EXPECT_EQ(pollers.Refused(), 0u);
    EXPECT_GT(squatter.Tries(), 0u);
    EXPECT_EQ(squatter.Taken(), 0u) << "another program bound the port during a restart";
    std::printf("%u answers, %u new connections closed unanswered by a restart, %u binds by another program tried\n",
                pollers.Answered(), pollers.ClosedUnanswered(), squatter.Tries());
  }
  EXPECT_EQ(OpenDescriptors(), before);
}
