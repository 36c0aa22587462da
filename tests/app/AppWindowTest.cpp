// The management window driven as the program drives it: start-up, timers, log view, suspend,
// close, card display, force-profile file, quit road, exception handler, hot keys.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "AppFakes.h"
#include "AppText.h"
#include "DesktopHelpers.h"
#include "FifoWatchdog.h"
#include "KorvaneApplication.h"
#include "ProgramIcon.h"
#include "TempHome.h"
#include "UMacMain.h"
#include "UMainKorvane.h"
#include "WindowFixture.h"
#include "badge/BRU53BadgeReader.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/uAbout.h"
#include "dialogs/uFrmProfili.h"
#include "dialogs/uPwd.h"
#include "fiscal/UCodFisc.h"
#include "log/UTSLog.h"
#include "platform/DesktopBackend.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

const std::string kCode = "RSSMRA85T10H501O";
const std::string kCardNo = "80380001200012345678";
const std::string kSwipe = kCode + "ROSSI MARIO\r" + kCardNo;

std::string Str(const QString& s) { return s.toStdString(); }

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  std::string Com() const { return path.substr(5); }
};

class AppWindow : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    StopTrayer(trayer);
    StopWindowManager(wm);
  }

  // The configuration file also sends the fiscal code over UDP.
  void WriteConfig(const std::function<void(TTSCfg&)>& edit = {}) {
    WindowTest::WriteConfig([&](TTSCfg& cfg) {
      cfg.memotoudp = "{CODFISCALE}";
      if (edit) edit(cfg);
    });
  }

  bool StartTrayer() {
    trayer = apptest::StartTrayer();
    return trayer != nullptr;
  }

  // The program in a folder of its own (the force-profile file goes beside it), keyboard
  // emulation on, the profiles "Primo" (typing "uno") and "Secondo" (typing "due").
  fs::path StartBesideAForceProfileFile() {
    fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::create_directory_symlink(fs::path(BuildAppDir()) / "Contents", bin / "Contents");
    WriteConfig([](TTSCfg& c) { c.sendemutas = true; });
    Start(bin.string() + "/");
    w->Manager()->SaveProfile("Primo", 0, {"uno"});
    w->Manager()->SaveProfile("Secondo", 0, {"due"});
    return bin;
  }

  std::unique_ptr<QProcess> trayer;
  std::unique_ptr<QProcess> wm;
};

TEST(AppPaths, BundleNameOrExecutableFolder) {
  struct Case {
    std::string exe, app, res, img;
  } cases[] = {
      {"/opt/k3/", "/opt/k3/", "/opt/k3/Contents/Resources/data/", "/opt/k3/Contents/Resources/img/"},
      {"/opt/k3", "/opt/k3/", "/opt/k3/Contents/Resources/data/", "/opt/k3/Contents/Resources/img/"},
      {"/Applications/Korvane3.app/Contents/MacOS/", "/Applications/",
       "/Applications/Korvane3.app/Contents/Resources/data/", "/Applications/Korvane3.app/Contents/Resources/img/"},
      // A second occurrence further on wins.
      {"/x/Korvane3.app/y/Korvane3.app/Contents/MacOS/", "/x/Korvane3.app/y/",
       "/x/Korvane3.app/y/Korvane3.app/Contents/Resources/data/",
       "/x/Korvane3.app/y/Korvane3.app/Contents/Resources/img/"},
  };
  for (const auto& c : cases) {
    TAppPaths p = ComputeAppPaths(c.exe);
    EXPECT_EQ(p.apppath, c.app) << c.exe;
    EXPECT_EQ(p.respath, c.res) << c.exe;
    EXPECT_EQ(p.imgpath, c.img) << c.exe;
    EXPECT_EQ(p.helppath, c.img.substr(0, c.img.size() - 4) + "help/") << c.exe;
  }
}

TEST_F(AppWindow, FirstRunStaysOnOptionsWithTheWindowsConfiguration) {
  Start();
  EXPECT_TRUE(WaitUntil([this] { return Log().find(" Start") != std::string::npos; }));
  EXPECT_FALSE(w->WasConfig());
  EXPECT_EQ(w->pagesTabWidget->currentIndex(), 3);
  EXPECT_EQ(Str(w->pagesTabWidget->tabText(3)), "Opzioni");
  // Past the moment a later run would hide: logTimer started just before that hide would have
  // been armed, with the same interval, so its second timeout comes after it.
  ASSERT_TRUE(WaitForTimeouts(w->logTimer, 2));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  // Editing unlocked by the first start; nothing written until the first "Salva".
  EXPECT_TRUE(w->EditsEnabled());
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: ABILITATE");
  EXPECT_FALSE(fs::exists(home.dataFolder() / "tesserasanitaria.cf1"));
  EXPECT_TRUE(w->logTimer->isActive());
  EXPECT_TRUE(w->cardTimer->isActive());
  EXPECT_EQ(hk.installs, 1);
  EXPECT_TRUE(boxes.errors.empty());
  // The tables came from Contents/Resources/data beside the executable.
  ASSERT_NE(FindComune("H501"), nullptr);

  const TTSCfg& c = w->Manager()->Cfg;
  EXPECT_TRUE(c.usesmartcard);
  EXPECT_TRUE(c.sendemutas);
  EXPECT_FALSE(c.klowercase);
  EXPECT_EQ(c.pausesec, 15);
  EXPECT_EQ(c.tcpip, "127.0.0.1");
  EXPECT_EQ(c.tcpport, 1);
  EXPECT_EQ(c.udpport, 1);
  EXPECT_EQ(c.httpport, 80);
  EXPECT_TRUE(c.disabonclose);
  EXPECT_EQ(c.timeinterread, 1u);
  EXPECT_EQ(c.memotoudp.substr(0, 13), "{CODFISCALE}{");
  // The pick lists: 11 modifiers + 32 key names, 46 card tokens, 7 control characters.
  EXPECT_EQ(w->keyboardTab()->keyboardKeysList->count(), 43);
  EXPECT_EQ(w->advancedTab()->udpTokensList->count(), 46);
  EXPECT_EQ(w->advancedTab()->udpControlCharsList->count(), 7);
}

// Every named control, action and timer of the window and its dialogs says what it does and ends
// with its kind; each tab is the page at its place and holds its own controls.
TEST_F(AppWindow, ControlsAreNamedByWhatTheyDoAndLiveInTheirTab) {
  Start();
  CreateDialogForms();
  static const QRegularExpression kName(
      "^[a-z][A-Za-z0-9]*(Button|Edit|Check|Spin|Combo|Label|List|Panel|Page|TabWidget|GroupBox|Bar|Menu|Action|"
      "Timer)$");
  for (QObject* root : std::initializer_list<QObject*>{w, FrmPwd, FrmProfili, DlgShortCut, frmAbout}) {
    int named = 0;
    for (QObject* o : root->findChildren<QObject*>()) {
      const QString n = o->objectName();
      // (Qt names some of its own parts: "qt_..." and a tab bar's scroll buttons.)
      if (n.isEmpty() || n.startsWith("qt_") || qobject_cast<QTabBar*>(o->parent())) continue;
      if (!qobject_cast<QWidget*>(o) && !qobject_cast<QAction*>(o) && !qobject_cast<QTimer*>(o)) continue;
      ++named;
      EXPECT_TRUE(kName.match(n).hasMatch()) << Str(root->objectName()) << ": " << Str(n);
    }
    EXPECT_GT(named, 2) << Str(root->objectName());
  }

  const QWidget* const tabs[] = {w->keyboardTab(), w->fileTab(), w->advancedTab(),
                                 w->optionsTab(),  w->cardTab(), w->logTab()};
  ASSERT_EQ(w->pagesTabWidget->count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w->pagesTabWidget->widget(i), tabs[i]) << i;
  const std::pair<const QWidget*, const QWidget*> owned[] = {
      {w->keyboardTab(), w->keyboardTab()->keyboardSaveButton},
      {w->fileTab(), w->fileTab()->chooseFolderButton},
      {w->advancedTab(), w->advancedTab()->httpPortSpin},
      {w->optionsTab(), w->optionsTab()->passwordEdit},
      {w->cardTab(), w->cardTab()->fiscalCodeLabel},
      {w->logTab(), w->logTab()->clearLogButton},
  };
  for (const auto& [tab, control] : owned)
    EXPECT_TRUE(tab->isAncestorOf(control)) << Str(tab->objectName()) << ": " << Str(control->objectName());
}

// FIFOs put at every file the start reads from the data folder: the start neither waits for a
// writer nor stops; each reads as missing (a first run) with a log line naming it.
TEST_F(AppWindow, FifosAtTheDataFilesNeitherHoldNorStopTheStart) {
  const char* const names[] = {"tesserasanitaria.cf1", "tcp.dfx", "udp.dfx", "file.dfx", "http.dfx", "profiles.pcf"};
  fs::create_directories(home.dataFolder());
  std::vector<fs::path> fifos;
  for (const char* n : names) {
    fifos.push_back(home.dataFolder() / n);
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0) << n;
  }
  for (int run = 0; run < 2; ++run) {  // a second start meets them the same way
    SCOPED_TRACE(run);
    TFifoWatchdog watchdog(fifos);
    Start();
    watchdog.Stop();
    EXPECT_FALSE(watchdog.Fired()) << "the start waited for a FIFO";
    EXPECT_FALSE(w->WasConfig());
    EXPECT_EQ(w->pagesTabWidget->currentIndex(), 3);  // "Opzioni", as on a first run
    EXPECT_EQ(w->Manager()->profiles.Count(), 0);
    EXPECT_TRUE(boxes.errors.empty());
    const std::string log = Log();
    for (const auto& f : fifos)
      EXPECT_NE(log.find("File \"" + f.string() + "\" non letto (non è un file regolare): considerato assente"),
                std::string::npos)
          << log;
    form.reset();
    FreeDialogForms();
  }
}

TEST_F(AppWindow, MissingTablesAreShownNotLoggedAndTheStartGoesOn) {
  fs::path bin = home.path() / "bin";
  fs::create_directories(bin / "Contents" / "Resources" / "data");
  fs::copy_file(fs::path(BuildAppDir()) / "Contents/Resources/data/comuni.csv",
                bin / "Contents/Resources/data/comuni.csv");
  FreeComuni();
  FreeStati();
  Start(bin.string() + "/");  // "stati_iso.csv" missing
  ASSERT_EQ(boxes.errors.size(), 1u);
  EXPECT_TRUE(boxes.errors[0].contains("stati_iso.csv")) << Str(boxes.errors[0]);
  EXPECT_NE(FindComune("H501"), nullptr);
  EXPECT_EQ(FindStato("ITA"), nullptr);
  EXPECT_EQ(Log().find("stati_iso"), std::string::npos);
  EXPECT_TRUE(w->logTimer->isActive());
}

TEST_F(AppWindow, SecondShowCreatesNoSecondWindowAndFillsNothingAgain) {
  Start();
  TFrmMainKorvane* first = FrmMainKorvane;
  w->hide();
  form->FormShow();
  EXPECT_EQ(FrmMainKorvane, first);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->keyboardTab()->keyboardKeysList->count(), 43);
  EXPECT_EQ(hk.installs, 1);
}

TEST_F(AppWindow, LaterRunHidesAfterStartWhenTheDesktopHasATray) {
  if (!StartTrayer()) GTEST_SKIP() << "no tray on this display";
  WriteConfig();
  Start();
  EXPECT_TRUE(w->WasConfig());
  EXPECT_TRUE(w->HasTray());
  EXPECT_FALSE(w->menuBar()->isVisible());
  EXPECT_TRUE(WaitUntil([this] { return !w->isVisible(); }));
  // "Apri gestione" brings it back; reading went on meanwhile.
  EXPECT_TRUE(w->logTimer->isActive());
  w->openWindowAction->trigger();
  EXPECT_TRUE(w->isVisible());
  // Closing hides it again, the service running.
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->cardTimer->isActive());
  // The tray's panel quits: the window comes back with the menu.
  trayer->kill();
  trayer->waitForFinished(kWaitBoundMs);
  EXPECT_TRUE(WaitUntil([this] { return w->isVisible() && w->menuBar()->isVisible(); }));
  EXPECT_FALSE(w->HasTray());
}

// Without a tray nothing hides or minimises the window: it is all the program has on screen.
TEST_F(AppWindow, WithoutATrayTheWindowIsNeverHiddenOrMinimised) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this display has a tray";
  WriteConfig([](TTSCfg& c) { c.disabonclose = true; });
  Start();
  EXPECT_TRUE(w->WasConfig());
  EXPECT_FALSE(w->HasTray());
  // The first start arms no hide, and the hide itself leaves the window as it is.
  EXPECT_FALSE(w->hideTimer->isActive());
  w->hideAfterStart();
  // "Chiudi gestione" and the close box: the questions and the lock, but the window stays.
  w->closeWindowAction->trigger();
  EXPECT_FALSE(w->EditsEnabled());  // locked on closing, as configured
  w->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->menuBar()->isVisible());
  EXPECT_TRUE(w->cardTimer->isActive());
}

// The tray's panel goes away while the window is hidden, or minimised and covered: the window
// comes back normal and on top, with the menu in its menu bar.
TEST_F(AppWindow, TrayGoneBringsTheWindowBackNormalAndRaised) {
  if (!StartTrayer()) GTEST_SKIP() << "needs trayer on an X display";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return w->HasTray(); }));
  EXPECT_EQ(w->Tray()->icon().pixmap(32).toImage(), ProgramIcon().pixmap(32).toImage());
  ASSERT_TRUE(WaitUntil([this] { return !w->isVisible(); }));  // hidden after the start

  XDisplay x;
  ASSERT_TRUE(x.Open());
  QWidget cover;
  cover.setWindowTitle("copertura");
  cover.setGeometry(w->geometry());
  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "minimised" : "hidden");
    if (minimised) {
      ASSERT_TRUE(StartTrayer());
      ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->menuBar()->isVisible(); }));
      w->showMinimized();
    }
    cover.show();
    cover.raise();
    ASSERT_TRUE(WaitUntil([&] { return x.Viewable(cover.winId()); }));
    StopTrayer(trayer);
    EXPECT_TRUE(WaitUntil([&] {
      return w->isVisible() && !w->isMinimized() && w->menuBar()->isVisible() &&
             x.StackIndex(w->winId()) > x.StackIndex(cover.winId());
    })) << "visible "
        << w->isVisible() << ", minimised " << w->isMinimized();
    EXPECT_FALSE(w->HasTray());
    cover.hide();
  }
}

// Under a window manager, as at a front desk: the clerk works in another application when the
// tray's panel goes away. The window comes back on top, and the keyboard stays where it was, so
// that the next swipe is typed into the clerk's application. Hidden or minimised before.
TEST_F(AppWindow, TrayGoneLeavesTheFocusWithTheApplicationInFront) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox on a display without a window manager";
  if (!StartTrayer()) GTEST_SKIP() << "needs trayer";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->isVisible(); }));  // hidden after the start

  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "minimised" : "hidden");
    if (minimised) {
      ASSERT_TRUE(StartTrayer());
      ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->menuBar()->isVisible(); }));
      w->show();  // as "Apri gestione" leaves it, then minimised by the user through the window manager
      ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()); }));
      x.Iconify(w->winId());
      ASSERT_TRUE(WaitUntil([&] { return w->isMinimized() && !x.Viewable(w->winId()); }));
    }
    const XDisplay::WindowId clerk = x.MapOwnWindow("programma dello studio");
    ASSERT_TRUE(WaitUntil([&] { return x.FocusWindow() == clerk; }));
    StopTrayer(trayer);
    // Back on screen, above the clerk's window, as the window manager stacks them.
    ASSERT_TRUE(WaitUntil([&] {
      const auto stack = x.ManagedStacking();
      const auto at = [&](XDisplay::WindowId id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
      return w->isVisible() && !w->isMinimized() && w->menuBar()->isVisible() && x.Viewable(w->winId()) &&
             at(w->winId()) < static_cast<long>(stack.size()) && at(w->winId()) > at(clerk);
    }));
    // Whatever the program asked of the window manager (an activation waits for the window to be
    // mapped) has reached it and been handled before the check.
    ASSERT_TRUE(WaitUntil([this] { return w->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(x.WindowManagerRoundTrip(clerk));
    EXPECT_EQ(x.FocusWindow(), clerk);
    x.DestroyOwnWindow(clerk);
  }
}

// The tray's panel goes away while one of our dialogs ("Informazioni", opened from the tray) is
// open under the clerk's application: the dialog comes back with the window, above it and above
// the clerk's window, so the window does not look frozen; the keyboard stays with the clerk.
TEST_F(AppWindow, TrayGoneBringsAnOpenDialogUpWithTheWindowLeavingTheFocus) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox on a display without a window manager";
  if (!StartTrayer()) GTEST_SKIP() << "needs trayer";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->isVisible(); }));  // hidden after the start
  CreateDialogForms();
  bool ran = false;
  WhenModal(frmAbout, [&] {
    ran = true;
    struct TCloseAtEnd {
      ~TCloseAtEnd() { frmAbout->reject(); }
    } closeAtEnd;
    const XDisplay::WindowId dialog = frmAbout->winId();
    auto at = [&x](XDisplay::WindowId id) {
      const auto stack = x.ManagedStacking();
      const auto i = std::find(stack.begin(), stack.end(), id);
      return i == stack.end() ? -1L : static_cast<long>(i - stack.begin());
    };
    // Opened and active: its activation, which waits for the window to be mapped, is done.
    ASSERT_TRUE(WaitUntil([&] { return at(dialog) >= 0 && frmAbout->isActiveWindow(); }));
    // The clerk clicks into the application, which comes over the dialog.
    const XDisplay::WindowId clerk = x.MapOwnWindow("programma dello studio");
    ASSERT_TRUE(WaitUntil([&] { return at(clerk) >= 0; }));
    x.Activate(clerk);
    ASSERT_TRUE(WaitUntil([&] { return x.FocusWindow() == clerk && at(clerk) > at(dialog); }))
        << "focus " << x.FocusWindow() << ", clerk " << clerk << " at " << at(clerk) << ", dialog at " << at(dialog);
    StopTrayer(trayer);
    EXPECT_TRUE(WaitUntil([&] {
      return w->isVisible() && w->menuBar()->isVisible() && at(w->winId()) > at(clerk) && at(dialog) > at(w->winId());
    })) << "window "
        << at(w->winId()) << ", dialog " << at(dialog) << ", clerk " << at(clerk);
    // Everything the program asked of the window manager has reached it and been handled.
    ASSERT_TRUE(WaitUntil([this] { return w->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(x.WindowManagerRoundTrip(clerk));
    EXPECT_EQ(x.FocusWindow(), clerk);
    EXPECT_EQ(QApplication::activeModalWidget(), frmAbout);
    x.DestroyOwnWindow(clerk);
  });
  w->MainMenu()->findChild<QAction*>("aboutAction")->trigger();
  EXPECT_TRUE(ran);
}

// A dialog of ours ("Gestisci Profili") left under another application's window: a click on the
// tray icon, or any item of the menu, brings it back to the front; no command runs under it.
// (On the bare display: what a window manager then makes of the program's request to come to
// the front is its own policy.)
TEST_F(AppWindow, TrayIconAndMenuBringAnOpenDialogToTheFront) {
  XDisplay x;
  if (!x.Open() || QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "needs X and xdotool";
  if (x.WindowManagerRunning()) GTEST_SKIP() << "needs a display without a window manager";
  if (!StartTrayer()) GTEST_SKIP() << "needs trayer";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->isVisible(); }));
  CreateDialogForms();
  const QPoint icon = w->Tray()->geometry().center();
  auto click = [icon](const char* button) {
    QProcess::execute("xdotool", {"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", button});
  };
  struct Case {
    const char* name;
    std::function<void()> reach;
  } cases[] = {
      {"clic sull'icona", [&] { click("1"); }},
      {"clic destro sull'icona", [&] { click("3"); }},
      {"Apri gestione", [this] { w->openWindowAction->trigger(); }},
      {"Gestisci Profili", [this] { w->manageProfilesAction->trigger(); }},
      {"Sospendi esecuzione", [this] { w->suspendAction->trigger(); }},
      {"Esci", [this] { w->quitAction->trigger(); }},
  };
  bool ran = false;
  WhenModal(FrmProfili, [&] {
    ran = true;
    const XDisplay::WindowId dialog = FrmProfili->winId();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const XDisplay::WindowId other = x.MapOwnWindow("altro programma");
      ASSERT_TRUE(WaitUntil([&] { return x.StackIndex(other) > x.StackIndex(dialog); }));
      c.reach();
      EXPECT_TRUE(WaitUntil([&] { return x.StackIndex(dialog) > x.StackIndex(other); }));
      EXPECT_EQ(QApplication::activeModalWidget(), FrmProfili);  // no second dialog
      x.DestroyOwnWindow(other);
    }
    EXPECT_FALSE(w->suspendAction->isChecked());
    EXPECT_FALSE(w->Manager()->Suspended());
    EXPECT_FALSE(AppTerminating());
    FrmProfili->reject();
  });
  w->manageProfilesAction->trigger();
  EXPECT_TRUE(ran);
}

// The tray's menu is open (it opens where the icon was clicked, its first item under the pointer):
// another click on the icon, with either button, under the menu or beside it, closes it and runs
// nothing, neither an item ("Disabilita modifiche" is the first) nor what a click on the icon does
// otherwise (the window, the menu again).
TEST_F(AppWindow, ClickOnTheTrayIconWhileItsMenuIsOpenClosesItAndRunsNothing) {
  XDisplay x;
  if (!x.Open() || QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "needs X and xdotool";
  if (!StartTrayer()) GTEST_SKIP() << "needs trayer";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return w->HasTray() && !w->isVisible(); }));
  QMenu* menu = w->MainMenu();
  const QRect icon = w->Tray()->geometry();
  auto click = [](QPoint at, const char* button) {
    QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", button});
  };
  // A window of ours away from the tray: the pointer reaches it only after every event of the
  // clicks before has been handled.
  QWidget away;
  away.setWindowTitle("altrove");
  away.setGeometry(100, 300, 200, 200);
  away.show();
  ASSERT_TRUE(WaitUntil([&] { return x.Viewable(away.winId()); }));
  struct Case {
    const char* name;
    QPoint at;
    const char* button;
  } cases[] = {
      {"destro, sotto il menu", icon.center(), "3"},
      {"sinistro, sotto il menu", icon.center(), "1"},
      {"destro, accanto al menu", icon.topLeft() + QPoint(1, 1), "3"},
      {"sinistro, accanto al menu", icon.topLeft() + QPoint(1, 1), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool editsEnabled = w->EditsEnabled();
    click(icon.center(), "3");
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    EXPECT_EQ(menu->geometry().contains(c.at), c.at == icon.center());
    click(c.at, c.button);
    EXPECT_TRUE(WaitUntil([&] { return !menu->isVisible(); }));
    QProcess::execute("xdotool", {"mousemove", "200", "400"});
    ASSERT_TRUE(WaitUntil([&] { return away.underMouse(); }));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(w->EditsEnabled(), editsEnabled);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // The menu still works: a click on its first item runs it.
  click(icon.center(), "3");
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  const bool editsEnabled = w->EditsEnabled();
  click(menu->mapToGlobal(menu->actionGeometry(w->editLockAction).center()), "1");
  EXPECT_TRUE(WaitUntil([&] { return w->EditsEnabled() != editsEnabled; }));
}

TEST_F(AppWindow, ClosingWithUnsavedChangesAndCancelKeepsTheWindow) {
  Start();
  w->optionsTab()->passwordCheck->setChecked(true);  // the one change that counts as unsaved
  ASSERT_TRUE(w->ChangesPending());
  boxes.answer = TAnswer::Cancel;
  w->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  ASSERT_EQ(boxes.questions.size(), 1u);
  EXPECT_EQ(Str(boxes.questions[0]), "Salvare le modifiche effettuate?");
  EXPECT_TRUE(w->ChangesPending());
  // No: the controls return to the configuration and the window goes.
  boxes.answer = TAnswer::No;
  w->close();
  EXPECT_FALSE(w->optionsTab()->passwordCheck->isChecked());
  EXPECT_FALSE(w->ChangesPending());
}

// "Esci" with unsaved edits, answered with "Annulla": the program goes on and the window comes up
// with the edits, shown normal, above the application in front and active, whether it was
// minimised or under that application.
TEST_F(AppWindow, CancelAfterEsciBringsTheWindowUp) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox on a display without a window manager";
  WriteConfig();
  Start();
  ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()); }));
  w->optionsTab()->passwordCheck->setChecked(true);  // an unsaved edit
  boxes.answer = TAnswer::Cancel;
  auto at = [&x](XDisplay::WindowId id) {
    const auto stack = x.ManagedStacking();
    const auto i = std::find(stack.begin(), stack.end(), id);
    return i == stack.end() ? -1L : static_cast<long>(i - stack.begin());
  };
  for (bool minimised : {true, false}) {
    SCOPED_TRACE(minimised ? "minimised" : "under another application");
    // The clerk works in another application, which comes over the window with the keyboard.
    const XDisplay::WindowId clerk = x.MapOwnWindow("programma dello studio");
    ASSERT_TRUE(WaitUntil([&] { return at(clerk) >= 0; }));
    x.Activate(clerk);
    ASSERT_TRUE(WaitUntil([&] { return x.FocusWindow() == clerk && at(clerk) > at(w->winId()); }));
    if (minimised) {
      x.Iconify(w->winId());
      ASSERT_TRUE(WaitUntil([&] { return w->isMinimized() && !x.Viewable(w->winId()); }));
    }
    boxes.questions.clear();
    w->quitAction->trigger();
    EXPECT_EQ(boxes.questions.size(), 1u);
    EXPECT_FALSE(AppTerminating());
    EXPECT_TRUE(WaitUntil([&] {
      return w->isVisible() && !w->isMinimized() && x.Viewable(w->winId()) && at(w->winId()) > at(clerk) &&
             w->isActiveWindow() && x.FocusWindow() == w->winId();
    })) << "minimised "
        << w->isMinimized() << ", viewable " << x.Viewable(w->winId()) << ", window at " << at(w->winId())
        << ", clerk at " << at(clerk) << ", active " << w->isActiveWindow();
    // Whatever the program asked of the window manager (an activation waits for the window to be
    // mapped) has reached it and been handled, and the window is still in front.
    ASSERT_TRUE(WaitUntil([this] { return w->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(x.WindowManagerRoundTrip(clerk));
    EXPECT_EQ(x.FocusWindow(), w->winId());
    EXPECT_TRUE(w->ChangesPending());
    x.DestroyOwnWindow(clerk);
  }
}

TEST_F(AppWindow, LogViewPutsEachBatchOnTopAndKeeps800Lines) {
  Start();
  w->logTimer->stop();
  w->logTab()->clearLog();
  Log();
  w->logTab()->clearLog();
  LogMessage("a1");
  LogMessage("a2");
  std::string view = Log();
  LogMessage("b1");
  LogMessage("b2");
  view = Log();
  QStringList lines = w->logTab()->logEdit->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 4);
  const char* expected[] = {" b1", " b2", " a1", " a2"};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(lines[i].endsWith(expected[i])) << Str(lines[i]);
  // A tick with nothing pending changes nothing.
  EXPECT_EQ(Log(), view);

  for (int i = 0; i < 900; ++i) LogMessage("x" + std::to_string(i));
  Log();
  lines = w->logTab()->logEdit->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 800);
  EXPECT_TRUE(lines.front().endsWith(" x0"));
  EXPECT_TRUE(lines.back().endsWith(" x799"));
}

TEST_F(AppWindow, SuspendAndResume) {
  Start();
  w->suspendAction->trigger();  // through the menu, as the user does
  EXPECT_TRUE(w->suspendAction->isChecked());
  EXPECT_TRUE(w->Manager()->Suspended());
  EXPECT_EQ(Str(w->suspendedLabel->text()), "ESECUZIONE SOSPESA");
  EXPECT_EQ(Str(w->suspendAction->text()), "Riattiva esecuzione");
  EXPECT_TRUE(w->logTimer->isActive());
  EXPECT_NE(Log().find(" Sospensione esecuzione"), std::string::npos);

  w->suspendAction->trigger();
  EXPECT_FALSE(w->suspendAction->isChecked());
  EXPECT_FALSE(w->Manager()->Suspended());
  EXPECT_TRUE(w->suspendedLabel->text().isEmpty());
  EXPECT_EQ(Str(w->suspendAction->text()), "Sospendi esecuzione");
  EXPECT_NE(Log().find(" Riattivazione esecuzione"), std::string::npos);
  EXPECT_TRUE(w->cardTimer->isActive());
}

TEST_F(AppWindow, CardFromTheManagerShowsOnDatiTesseraAndIsLogged) {
  WriteConfig([](TTSCfg& c) {
    c.klowercase = true;
    c.sendemutas = true;
  });
  Start();
  w->cardTab()->residenceLabel->setText("da una tessera precedente");
  TTSManager* m = w->Manager();
  m->OnMagneticCard(&m->BadgeReader(), kSwipe);
  EXPECT_EQ(Str(w->cardTab()->fiscalCodeLabel->text()), kCode);
  EXPECT_EQ(Str(w->cardTab()->surnameLabel->text()), "Rossi");  // word capitals with the option
  EXPECT_EQ(Str(w->cardTab()->nameLabel->text()), "Mario");
  EXPECT_EQ(Str(w->cardTab()->birthDateLabel->text()), "10/12/1985");
  EXPECT_EQ(Str(w->cardTab()->sexLabel->text()), "M");
  EXPECT_EQ(Str(w->cardTab()->birthTownLabel->text()), "Roma");
  EXPECT_TRUE(w->cardTab()->residenceLabel->text().isEmpty());  // a badge card has no residence
  EXPECT_NE(Log().find(" Tessera: " + kCode), std::string::npos);
  EXPECT_FALSE(keys->typed.empty());  // and the keyboard output after the window's step
}

TEST_F(AppWindow, EditLockAsksThePassword) {
  Start();
  CreateDialogForms();
  TTSCfg& c = w->Manager()->Cfg;
  c.requirepwd = true;
  c.pwdmodifiche = "segreta";
  w->editLockAction->trigger();  // lock
  ASSERT_FALSE(w->EditsEnabled());
  EXPECT_FALSE(w->optionsTab()->optionsPanel->isEnabled());
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: DISABILITATE");
  EXPECT_EQ(Str(w->editLockAction->text()), "Abilita modifiche");

  auto answer = [](const char* typed, bool ok) {
    WhenModal(FrmPwd, [typed, ok] {
      FrmPwd->passwordEdit->setText(typed);
      (ok ? FrmPwd->okButton : FrmPwd->cancelButton)->click();
    });
  };
  answer("Segreta", true);  // letter case counts
  w->editLockAction->trigger();
  EXPECT_FALSE(w->EditsEnabled());
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Password errata"}));
  EXPECT_NE(Log().find(" ERROR: Password errata"), std::string::npos);
  answer("segreta", false);  // cancelled: nothing shown
  w->editLockAction->trigger();
  EXPECT_FALSE(w->EditsEnabled());
  EXPECT_EQ(boxes.messages.size(), 1u);
  answer("  segreta ", true);
  w->editLockAction->trigger();
  EXPECT_TRUE(w->EditsEnabled());
  EXPECT_TRUE(w->optionsTab()->optionsPanel->isEnabled());
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: ABILITATE");
  FreeDialogForms();
}

TEST_F(AppWindow, ReaderErrorBeepsAndLogs) {
  Start();
  int beeps = 0;
  w->Manager()->BeepProc = [&] { ++beeps; };
  w->showReaderError(0, "errore in lettura");
  EXPECT_EQ(beeps, 1);
  EXPECT_NE(Log().find(" READER ERROR errore in lettura"), std::string::npos);
  w->showReaderState(1, false, "SMARTCARD#1 non presente");
  EXPECT_EQ(Str(w->readerStateLabel->text()), "SMARTCARD#1 non presente");
  w->showReaderState(2, true, "");
  EXPECT_TRUE(w->readerStateLabel->text().isEmpty());
}

// A reason too long for the status line ends in "…", cut between whole characters (an 8-bit
// text with accents and the euro sign too), while the label and its tooltip keep the whole text;
// the cut follows the label's width as the window narrows and widens again.
TEST_F(AppWindow, StatusLineCutsALongReasonWithAnEllipsisAndKeepsItWhole) {
  Start();
  w->resize(988, 582);
  w->show();
  TStatusPanel* panel = w->readerStateLabel;
  ASSERT_TRUE(WaitUntil([&] { return panel->width() == 313; })) << panel->width();
  const QString ellipsis = QString::fromUtf8("\u2026");
  // What the label shows: the whole text, or a beginning of it with "…", within the label.
  auto shownRight = [&](const QString& whole) {
    const QString shown = panel->ShownText();
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width()) << Str(shown);
    if (shown == whole) return false;
    EXPECT_TRUE(shown.endsWith(ellipsis)) << Str(shown);
    EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << Str(shown);
    EXPECT_GT(shown.size(), 10) << Str(shown);
    return true;
  };
  struct Case {
    const char* name;
    std::string reason;  // 8-bit, as the manager gives it
    bool cut;
  } cases[] = {
      {"breve", "SMARTCARD#1 non presente", false},
      {"lungo",
       "Lettore banda magnetica: /dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0: "
       "Permission denied",
       true},
      {"accenti",
       Utf8ToAnsi("Lettore banda magnetica: è già in uso, perché un altro programma (€ àèìòù ÀÈÌÒÙ) tiene "
                  "aperta la porta; verrà ritentata più tardi"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w->showReaderState(1, false, c.reason);
    const QString whole = QAnsi(c.reason);
    EXPECT_EQ(panel->text(), whole);
    EXPECT_EQ(panel->toolTip(), whole);
    EXPECT_EQ(shownRight(whole), c.cut);
  }
  // The screenshot of the cut reason (the last one) in the status line.
  const std::string dir = std::string(KORVANE_BINARY_DIR) + "/app-screenshots";
  fs::create_directories(dir);
  EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/status-line-cut.png")));

  // Narrower and wider: the label follows, and so does the cut.
  const QString whole = panel->text();
  const int wide = panel->ShownText().size();
  w->resize(w->minimumSizeHint().width(), w->height());
  ASSERT_TRUE(WaitUntil([&] { return panel->width() < 313; })) << panel->width();
  EXPECT_TRUE(shownRight(whole));
  EXPECT_LT(panel->ShownText().size(), wide);
  EXPECT_TRUE(w->grab().save(QString::fromStdString(dir + "/status-line-cut-narrow.png")));
  w->resize(988, w->height());
  ASSERT_TRUE(WaitUntil([&] { return panel->width() == 313; })) << panel->width();
  EXPECT_EQ(panel->ShownText().size(), wide);
  EXPECT_EQ(panel->toolTip(), whole);
}

TEST_F(AppWindow, ForceProfileFileChoosesTheKeyboardProfile) {
  const fs::path bin = StartBesideAForceProfileFile();
  TTSManager* m = w->Manager();

  struct Case {
    const char* file;  // nullptr: no file
    bool sendemutas, focused;
    const char* expected;
  } cases[] = {
      {"secondo\r\nignored\n", true, false, "secondo"},  // letter case ignored, name as read
      {"Secondo", false, false, "Primo"},                // keyboard emulation off
      {"Secondo", true, true, "Primo"},                  // our own window has the focus
      {" Secondo", true, false, "Primo"},                // blanks are part of the name
      {"   \n", true, false, "Primo"},
      {"Terzo", true, false, "Primo"},
      {nullptr, true, false, "Primo"},
  };
  for (const auto& c : cases) {
    w->SwitchToProfile("Primo");
    fs::remove(bin / "forceprofile.txt");
    if (c.file) WriteFileBytes(bin / "forceprofile.txt", c.file);
    m->Cfg.sendemutas = c.sendemutas;
    boxes.focused = c.focused;
    keys->typed.clear();
    m->OnMagneticCard(&m->BadgeReader(), kSwipe);
    EXPECT_EQ(w->ProfileName(), c.expected) << (c.file ? c.file : "(none)");
    if (c.file) {
      EXPECT_TRUE(fs::exists(bin / "forceprofile.txt"));  // read, never removed
    }
    if (c.sendemutas && !c.focused) {
      // The profile chosen here already types this card.
      ASSERT_EQ(keys->typed.size(), 1u) << ::testing::PrintToString(boxes.messages) << Log();
      EXPECT_EQ(keys->typed[0], std::string(c.expected) == "secondo" ? "due" : "uno");
    }
  }
}

// A FIFO at the force-profile file chooses nothing and holds no card: the card is typed with the
// current profile and the log says why.
TEST_F(AppWindow, FifoAtTheForceProfileFileIsNotWaitedFor) {
  const fs::path bin = StartBesideAForceProfileFile();
  TTSManager* m = w->Manager();
  m->Cfg.sendemutas = true;
  boxes.focused = false;
  w->SwitchToProfile("Primo");
  ASSERT_EQ(::mkfifo((bin / "forceprofile.txt").c_str(), 0600), 0);
  TFifoWatchdog watchdog({bin / "forceprofile.txt"});
  keys->typed.clear();
  m->OnMagneticCard(&m->BadgeReader(), kSwipe);
  watchdog.Stop();
  EXPECT_FALSE(watchdog.Fired()) << "the card waited for a FIFO";
  EXPECT_EQ(w->ProfileName(), "Primo");
  EXPECT_EQ(keys->typed, (std::vector<std::string>{"uno"}));
  EXPECT_NE(Log().find((bin / "forceprofile.txt").string() + ": non è un file regolare; profilo non cambiato"),
            std::string::npos);
  EXPECT_TRUE(boxes.messages.empty());
}

// The force-profile file asks nothing in the middle of a card: with unsaved edits to the keyboard
// template, or a dialog of ours open, the chosen profile types that card, while the editor, the
// current profile and the template of the next cards stay as they were.
TEST_F(AppWindow, ForceProfileWithUnsavedEditsOrADialogOpenTypesTheChosenProfileAndKeepsTheEditor) {
  const fs::path bin = StartBesideAForceProfileFile();
  TTSManager* m = w->Manager();
  WriteFileBytes(bin / "forceprofile.txt", "Secondo\n");
  CreateDialogForms();
  for (bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "dialog open" : "unsaved edits");
    w->SwitchToProfile("Primo");
    if (!dialog) w->keyboardTab()->keyboardTemplateEdit->setPlainText("uno cambiato");
    keys->typed.clear();
    boxes.questions.clear();
    if (dialog) {
      WhenModal(frmAbout, [&] {
        m->OnMagneticCard(&m->BadgeReader(), kSwipe);
        frmAbout->okButton->click();
      });
      w->showAbout();
    } else {
      m->OnMagneticCard(&m->BadgeReader(), kSwipe);
    }
    EXPECT_EQ(keys->typed, (std::vector<std::string>{"due"}));
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_EQ(w->ProfileName(), "Primo");
    EXPECT_EQ(Str(w->keyboardTab()->keyboardTemplateEdit->toPlainText()), dialog ? "uno" : "uno cambiato");
    EXPECT_EQ(w->ProfileSaved(), dialog);  // the edits are still there to be saved or dropped
    EXPECT_NE(Log().find("Profilo Secondo da forceprofile.txt"), std::string::npos);
    EXPECT_TRUE(WaitUntil([m] { return m->stringtokeyb == "uno"; }));
  }
  // Nothing pending and no dialog: the switch itself.
  w->cancelKeyboardChanges();
  m->OnMagneticCard(&m->BadgeReader(), kSwipe);
  EXPECT_EQ(w->ProfileName(), "Secondo");
  FreeDialogForms();
}

// A combination another program holds: besides the box, the event log names the key and the
// profile, so that the clerk knows which one to change; the other profiles keep theirs.
TEST_F(AppWindow, HotKeyThatCannotBeRegisteredIsLoggedWithKeyAndProfile) {
  Start();
  TTSManager* m = w->Manager();
  m->SaveProfile("Uno", 0x4000 | 'U', {"1"});
  m->SaveProfile("Ricette", 0xC000 | 'R', {"2"});
  m->SaveProfile("Tre", 0x4000 | 'T', {"3"});
  hk.refused.assign(1, 2);  // assign, not = {2}: GCC 14 warns wrongly on a one-element list under -O2
  hk.registered.clear();
  w->RegisterProfileHotkeys();
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{1, 3}));
  const std::string log = Log();
  EXPECT_NE(log.find(" Error registering global hotkey event: Ctrl+Alt+R (profilo Ricette)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ctrl+U"), std::string::npos);
  EXPECT_EQ(log.find("Ctrl+T"), std::string::npos);
}

TEST_F(AppWindow, HotKeyPressMakesThatProfileCurrent) {
  Start();
  TTSManager* m = w->Manager();
  m->SaveProfile("Uno", 0x4000 | 'U', {"1"});
  m->SaveProfile("Due", 0, {"2"});
  m->SaveProfile("Tre", 0xC000 | 'T', {"3"});
  w->RegisterProfileHotkeys();
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{1, 3}));
  auto* fake = static_cast<FakeHotkeys*>(w->Hotkeys());
  fake->Press(3);
  EXPECT_EQ(w->ProfileName(), "Tre");
  EXPECT_EQ(Str(w->keyboardTab()->keyboardTemplateEdit->toPlainText()), "3");
  fake->Press(0);
  fake->Press(4);
  EXPECT_EQ(w->ProfileName(), "Tre");
  fake->Press(1);
  EXPECT_EQ(w->ProfileName(), "Uno");
}

// The real X11 hot keys: the window watches their connection with a socket notifier, so a
// combination pressed anywhere on the display switches the profile.
TEST_F(AppWindow, RealHotKeyPressArrivesThroughTheEventLoop) {
  if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs an X display and xdotool";
  if (!HasDesktopBackend()) GTEST_SKIP() << "built without X11";
  TTSConfigStore store(TTS_LinuxInterface::DataPath());
  TProfileList profiles;
  store.SaveProfile(profiles, "Uno", 0, {"1"});
  store.SaveProfile(profiles, "Due", 0xC000 | 'K', {"2"});  // Control+Alt+K
  form = std::make_unique<TfrmMacMain>(BuildAppDir());
  keys = std::make_shared<RecordingKeySender>();
  form->keySender = keys;  // hot keys: the real ones
  form->FormShow();
  w = FrmMainKorvane;
  WaitStarted();
  ASSERT_EQ(w->ProfileName(), "Uno");
  ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0];
  QProcess::execute("xdotool", {"key", "ctrl+alt+k"});
  EXPECT_TRUE(WaitUntil([this] { return w->ProfileName() == "Due"; }));
  EXPECT_EQ(Str(w->keyboardTab()->keyboardTemplateEdit->toPlainText()), "2");
}

TEST_F(AppWindow, ExceptionsFromHandlersAreLoggedAndShown) {
  Start();
  QTimer::singleShot(0, [] { throw std::runtime_error("guasto"); });
  QTimer::singleShot(0, [] { throw EDontLogException("solo nel riquadro"); });
  ASSERT_TRUE(WaitUntil([this] { return boxes.messages.size() >= 2; }));
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"guasto", "solo nel riquadro"}));
  std::string log = Log();
  EXPECT_NE(log.find(" ERROR: guasto"), std::string::npos);
  EXPECT_EQ(log.find("solo nel riquadro"), std::string::npos);
  // Once the program is ending nothing more is shown.
  SetAppTerminating(true);
  QTimer::singleShot(0, [] { throw std::runtime_error("tardi"); });
  bool handled = false;  // the call after it: the throw has been dealt with
  QTimer::singleShot(0, [&handled] { handled = true; });
  ASSERT_TRUE(WaitUntil([&handled] { return handled; }));
  EXPECT_EQ(boxes.messages.size(), 2u);
}

TEST_F(AppWindow, HttpPortTakenStopsNothingElse) {
  uint16_t port = 0;
  const int s = ListenAnywhere(port);
  ASSERT_GE(s, 0);
  WriteConfig([port](TTSCfg& c) {
    c.httpServer = true;
    c.httpport = port;
  });
  // The box opens once the start has ended: the profile hot keys are installed by then.
  int installsAtTheBox = -1;
  TTS_LinuxInterface::SetDesktopHooks(
      [&](const std::string& m) {
        boxes.messages.push_back(m);
        installsAtTheBox = hk.installs;
      },
      [this] { return boxes.focused; });
  Start();
  ::close(s);
  ASSERT_TRUE(WaitUntil([this] { return !boxes.messages.empty(); }));
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(installsAtTheBox, 1);
  EXPECT_NE(boxes.messages[0].find(std::to_string(port)), std::string::npos) << boxes.messages[0];
  EXPECT_NE(Log().find(" ERROR: "), std::string::npos);
  EXPECT_EQ(hk.installs, 1);              // the profile hot keys work although the service did not start
  EXPECT_TRUE(w->cardTimer->isActive());  // and the readers are polled
  EXPECT_TRUE(w->logTimer->isActive());
  ASSERT_TRUE(WaitForTimeouts(w->logTimer, 2));  // past the moment a hide after the start would come
  EXPECT_TRUE(w->isVisible());                   // not hidden: the user sees what went wrong
}

TEST_F(AppWindow, QuitThroughTheMenuStopsTheManager) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  WriteConfig([&](TTSCfg& c) {
    c.usebru = true;
    c.selectedcom = pty.Com();
  });
  Start();
  ASSERT_TRUE(w->Manager()->BadgeReader().Active());

  // With unsaved changes, Cancel keeps everything running.
  w->optionsTab()->passwordCheck->setChecked(true);
  boxes.answer = TAnswer::Cancel;
  bool ended = false;
  QTimer::singleShot(0, [this] {
    w->quitAction->trigger();
    // After all the menu's work, including anything it posted (a quit would end the loop first).
    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_FALSE(AppTerminating());
  EXPECT_TRUE(w->Manager()->BadgeReader().Active());
  EXPECT_TRUE(w->logTimer->isActive());

  boxes.answer = TAnswer::No;
  QTimer::singleShot(0, [this] { w->quitAction->trigger(); });
  QTimer* guard = new QTimer;
  guard->setSingleShot(true);
  QObject::connect(guard, &QTimer::timeout, [&] { QCoreApplication::exit(9); });
  guard->start(kWaitBoundMs);
  int rc = QCoreApplication::exec();
  delete guard;
  ended = rc == 0;
  EXPECT_TRUE(ended);
  EXPECT_TRUE(AppTerminating());
  EXPECT_FALSE(w->Manager()->BadgeReader().Active());
  EXPECT_FALSE(w->logTimer->isActive());
  EXPECT_FALSE(w->cardTimer->isActive());
}

TEST_F(AppWindow, ScreenshotOfEveryTab) {
  Start();
  const QString dir = QString::fromStdString(std::string(KORVANE_BINARY_DIR) + "/app-screenshots");
  QDir().mkpath(dir);
  w->Manager()->OnMagneticCard(&w->Manager()->BadgeReader(), kSwipe);
  w->refreshLog();
  w->resize(988, 582);
  for (int i = 0; i < w->pagesTabWidget->count(); ++i) {
    w->pagesTabWidget->setCurrentIndex(i);
    QCoreApplication::sendPostedEvents();  // the page's layout requests
    QString name = QString("%1/tab%2-%3.png").arg(dir).arg(i + 1).arg(w->pagesTabWidget->widget(i)->objectName());
    EXPECT_TRUE(w->grab().save(name)) << Str(name);
  }
  w->pagesTabWidget->setCurrentIndex(2);
  for (int i = 0; i < w->advancedTab()->advancedTabWidget->count(); ++i) {
    w->advancedTab()->advancedTabWidget->setCurrentIndex(i);
    QCoreApplication::sendPostedEvents();
    QString name = QString("%1/tab3-%2.png").arg(dir).arg(w->advancedTab()->advancedTabWidget->widget(i)->objectName());
    EXPECT_TRUE(w->grab().save(name)) << Str(name);
  }
}

}  // namespace
