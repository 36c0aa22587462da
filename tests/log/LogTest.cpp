#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "FileSizeLimit.h"
#include "TempHome.h"
#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> drain;
    TakeLogLines(drain);
    SetClockForTests([this] { return now; });
  }
  void TearDown() override {
    DebugLogEnabled = false;
    SetClockForTests(nullptr);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> v;
    TakeLogLines(v);
    return v;
  }
  TDateTime now{2026, 1, 31, 23, 59, 58, 0};
};
}  // namespace

TEST_F(LogTest, StampsAndFoldsLineBreaks) {
  LogMessage("a\r\nb");
  LogMessage("\n\n");
  LogMessage("");
  LogMessage("x\ry\n");
  EXPECT_EQ(Take(), (std::vector<std::string>{"31/01/2026 23:59:58 a b", "31/01/2026 23:59:58 ", "31/01/2026 23:59:58 ",
                                              "31/01/2026 23:59:58 x y"}));
}

TEST_F(LogTest, TakeAppendsAfterExistingLinesAndEmpties) {
  LogMessage("one");
  std::vector<std::string> v{"old"};
  TakeLogLines(v);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "old");
  TakeLogLines(v);
  EXPECT_EQ(v.size(), 2u);
}

TEST_F(LogTest, DebugFileRollsOverAtMidnightAndIsPrivate) {
  TempHome home;
  LogMessage("before the switch");
  DebugLogEnabled = true;
  LogMessage("late \xE8");  // è in Windows-1252
  now = {2026, 2, 1, 0, 0, 1, 0};
  LogMessage("early");
  auto day1 = home.dataFolder() / "debuglog20260131.txt";
  auto day2 = home.dataFolder() / "debuglog20260201.txt";
  EXPECT_EQ(ReadFileBytes(day1), "31/01/2026 23:59:58 late è\n");
  EXPECT_EQ(ReadFileBytes(day2), "01/02/2026 00:00:01 early\n");
  struct stat st {};
  ASSERT_EQ(stat(day1.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Take().size(), 3u);
}

TEST_F(LogTest, StampAndFileNameComeFromOneClockReading) {
  TempHome home;
  DebugLogEnabled = true;
  // The last millisecond of the day, and midnight for every later reading.
  int readings = 0;
  SetClockForTests([&readings] {
    return readings++ == 0 ? TDateTime{2026, 1, 31, 23, 59, 59, 999} : TDateTime{2026, 2, 1, 0, 0, 0, 0};
  });
  LogMessage("last of the day");
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "debuglog20260131.txt"), "31/01/2026 23:59:59 last of the day\n");
  EXPECT_FALSE(std::filesystem::exists(home.dataFolder() / "debuglog20260201.txt"));
  LogMessage("first of the next");
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "debuglog20260201.txt"), "01/02/2026 00:00:00 first of the next\n");
}

TEST_F(LogTest, UnwritableDebugFileKeepsTheLineAndDoesNotThrow) {
  TempHome home;
  std::filesystem::create_directories(home.dataFolder() / "debuglog20260131.txt");  // a folder in the way
  DebugLogEnabled = true;
  EXPECT_NO_THROW(LogMessage("still shown"));
  try {
    TempLog->AddToLog("direct");
    ADD_FAILURE() << "written";
  } catch (const std::system_error& e) {
    // The reason in Italian, whatever the system's language.
    EXPECT_NE(std::string(e.what()).find("debuglog20260131.txt: \xE8 una cartella"), std::string::npos) << e.what();
  }
  auto lines = Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "31/01/2026 23:59:58 still shown");
}

// A FIFO or a device at the debug file's name: the line is logged at once, never waiting for a
// reader, and only the file's copy is lost.
TEST_F(LogTest, DebugFileThatIsNoRegularFileIsNeverWaitedFor) {
  TempHome home;
  const std::filesystem::path file = home.dataFolder() / "debuglog20260131.txt";
  std::filesystem::create_directories(home.dataFolder());
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "device");
    std::filesystem::remove(file);
    if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else std::filesystem::create_symlink("/dev/null", file);
    DebugLogEnabled = true;
    auto logging = std::async(std::launch::async, [] {
      LogMessage("still shown");
      try {
        TempLog->AddToLog("direct");
      } catch (const std::runtime_error& e) {
        return std::string(e.what());
      }
      return std::string("written");
    });
    // A hang detector only: a reader lets a writer stuck on the FIFO go on.
    int reader = -1;
    if (logging.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting";
      reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    }
    const std::string error = logging.get();
    if (reader >= 0) ::close(reader);
    DebugLogEnabled = false;
    EXPECT_NE(error, "written");  // refused: with no reader the FIFO can't be opened, and a device isn't a file
    EXPECT_EQ(Take(), (std::vector<std::string>{"31/01/2026 23:59:58 still shown", "31/01/2026 23:59:58 direct"}));
  }
}

TEST_F(LogTest, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
  SetClockForTests(nullptr);
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::string> got;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done) TakeLogLines(got);
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogMessage("T" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& t : ts) t.join();
  done = true;
  consumer.join();
  TakeLogLines(got);
  ASSERT_EQ(got.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  for (const auto& line : got) {
    auto msg = line.substr(20);
    int t = std::stoi(msg.substr(1));
    int i = std::stoi(msg.substr(msg.find(' ') + 1));
    EXPECT_EQ(i, next[t]++) << line;
  }
}

// A line that crosses the file size limit (`ulimit -f`), in a process that ignores SIGXFSZ as the
// program does: the process goes on, the line stays in the log, and the part of it that went into
// the file is taken back, so the next line does not run into half a line.
TEST_F(LogTest, AFileSizeLimitLeavesTheDebugFileWithWholeLines) {
  TempHome home;
  const std::filesystem::path file = home.dataFolder() / "debuglog20260131.txt";
  std::filesystem::create_directories(home.dataFolder());
  const std::string before = "31/01/2026 23:59:58 prima\n";
  WriteFileBytes(file, before);
  const TLimitedRun run = RunUnderFileSizeLimit(64, true, [] {
    DebugLogEnabled = true;
    LogMessage(std::string(100, 'x'));  // 38 of its bytes fit
    LogMessage("dopo");                 // fits whole
  });
  EXPECT_TRUE(run.survived) << "signal " << run.signal;
  EXPECT_EQ(run.log, (std::vector<std::string>{std::string(100, 'x'), "dopo"}));
  EXPECT_EQ(ReadFileBytes(file), before + "31/01/2026 23:59:58 dopo\n");
}
