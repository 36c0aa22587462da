// The badge reader's state on the window's status line: a chosen reader that is not plugged in at
// start, plugged in later, then pulled out, with the window running as the program runs it.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <cerrno>
#include <filesystem>

#include "TempDir.h"
#include "WindowFixture.h"
#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"
#include "core/TSManager.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

class BadgeStatus : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetClockForTests(nullptr, [this] { return tick.load(); });
  }
  void TearDown() override {
    WindowTest::TearDown();
    SetClockForTests(nullptr, nullptr);
    if (master >= 0) ::close(master);
  }
  // Starts the program with the reader looked for in the test device folder.
  void StartWithDevices() {
    Start(BuildAppDir(), [this] { w->Manager()->BadgeReader().SetDevDir(dev.path().string()); });
  }
  void PlugIn() {
    char name[128] = {};
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    fs::create_symlink(name, dev.path() / "ttyUSB0");
  }
  void PullOut() {
    ::close(master);
    master = -1;
    fs::remove(dev.path() / "ttyUSB0");
  }

  std::atomic<uint64_t> tick{50000000};
  TempDir dev;
  int master = -1;
};

TEST_F(BadgeStatus, StatusLineShowsTheReaderUntilItIsConnected) {
  WriteConfig([](TTSCfg& c) {
    c.usebru = true;
    c.selectedcom = "ttyUSB0";
  });
  StartWithDevices();
  // Not plugged in: said once in a box, and on the status line for as long as it lasts.
  ASSERT_EQ(boxes.messages.size(), 1u);
  const std::string error = "Lettore banda magnetica: " + SerialErrorDesc(ENOENT);
  EXPECT_EQ(boxes.messages[0], error);
  const std::string absent = error + " (ttyUSB0)";
  EXPECT_EQ(Str(w->Panel_1->text()), absent);
  EXPECT_EQ(Str(w->Panel_1->toolTip()), absent);  // the label may cut it
  ASSERT_TRUE(WaitForTimeouts(w->Timer1, 1));     // Timer1 has run: the text stays
  EXPECT_EQ(Str(w->Panel_1->text()), absent);
  EXPECT_EQ(w->Manager()->Cfg.selectedcom, "ttyUSB0");

  // Plugged in: taken at the next try, and the status line clears.
  PlugIn();
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  ASSERT_TRUE(WaitUntil([this] { return w->Panel_1->text().isEmpty(); }));
  EXPECT_TRUE(w->Panel_1->toolTip().isEmpty());
  EXPECT_TRUE(w->Manager()->MagneticReaderStateOk());
  EXPECT_NE(Log().find(" Lettore banda magnetica di nuovo collegato: ttyUSB0"), std::string::npos);

  // Pulled out while reading: the status line says so, and Timer1 leaves it there.
  PullOut();
  ASSERT_TRUE(WaitUntil([this] { return !w->Panel_1->text().isEmpty(); }));
  EXPECT_EQ(Str(w->Panel_1->text()).rfind("Lettore banda magnetica: ", 0), 0u) << Str(w->Panel_1->text());
  ASSERT_TRUE(WaitForTimeouts(w->Timer1, 1));
  EXPECT_FALSE(w->Panel_1->text().isEmpty());
  EXPECT_NE(Log().find(" MAGNETIC READER ERROR: "), std::string::npos);
  EXPECT_EQ(boxes.messages.size(), 1u);  // a lost reader brings no box

  PlugIn();
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  ASSERT_TRUE(WaitUntil([this] { return w->Panel_1->text().isEmpty(); }));
}

}  // namespace
