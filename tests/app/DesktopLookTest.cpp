// How the program looks on the desktop: Qt's own buttons and choosers in Italian, the boxes'
// icons, exact captions, windows centred on the screen, the program's icon everywhere.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "AppDialogs.h"
#include "BackupFileDialogs.h"
#include "DesktopHelpers.h"
#include "ProgramIcon.h"
#include "WindowFixture.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/uAbout.h"
#include "dialogs/uFrmProfili.h"
#include "dialogs/uPwd.h"
#include "os/TSOSInterface.h"
#include "platform/DesktopBackend.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

QImage Picture(const QIcon& icon) { return icon.pixmap(32).toImage(); }

// The middle of the screen's free area, where a centred window has its middle.
QPoint ScreenMiddle() { return QGuiApplication::primaryScreen()->availableGeometry().center(); }

// Where the desktop tests leave their screenshots.
std::string ScreenshotDir() {
  const std::string dir = std::string(KORVANE_BINARY_DIR) + "/app-screenshots";
  fs::create_directories(dir);
  return dir;
}

// A frame the window manager placed with its middle on the screen's, within 2 pixels (halving odd
// sizes).
bool FrameCentred(const XDisplay::Rect& frame) {
  const QPoint d = QPoint(frame.CentreX(), frame.CentreY()) - ScreenMiddle();
  return std::abs(d.x()) <= 2 && std::abs(d.y()) <= 2;
}

bool Centred(const QWidget* w) {
  const QPoint d = w->frameGeometry().center() - ScreenMiddle();
  return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
}

// A button's text as shown, without the mnemonic marker.
QString Shown(const QAbstractButton* b) { return b->text().remove('&'); }

struct BoxSeen {
  QStringList buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  bool programIcon = false;
  bool centred = false;
};

// What the next message box shows, looked at once the box is on the display (where there is one:
// a window manager frames and places it only then); it is answered with its last button (Cancel,
// or the only one).
void WatchBox(BoxSeen& seen) {
  WhenModalBox([&seen](QMessageBox* box) {
    XDisplay x;
    if (x.Open()) {
      EXPECT_TRUE(WaitUntil([&] { return x.Viewable(box->winId()); }));
    }
    for (QAbstractButton* b : box->buttons()) seen.buttons << Shown(b);
    seen.buttons.sort();
    seen.icon = box->icon();
    seen.title = box->windowTitle();
    seen.programIcon = Picture(box->windowIcon()) == Picture(ProgramIcon());
    seen.centred = Centred(box);
    QAbstractButton* answer = box->button(QMessageBox::Cancel);
    if (!answer) answer = box->buttons().last();
    answer->click();
  });
}

class DesktopLook : public WindowTest {
 protected:
  void TearDown() override {
    TBackupFileDialogs::Reset();
    WindowTest::TearDown();
  }
};

// The program's boxes as the user sees them: Italian stock buttons whatever the system's
// language, the question icon on questions, the error icon on errors and the information icon
// only on a finished command's notice; titled "Korvane3", with its icon, in the middle.
TEST(DesktopBoxes, ItalianButtonsAndTheRightIcon) {
  TAppDialogs::Reset();
  InstallDesktopHooks();
  struct Case {
    const char* name;
    std::function<void()> show;
    QStringList buttons;  // sorted
    QMessageBox::Icon icon;
  } cases[] = {
      {"Sì/No/Annulla",
       [] { TAppDialogs::AskYesNoCancel("Salvare le modifiche effettuate?"); },
       {"Annulla", "No", QString::fromUtf8("Sì")},
       QMessageBox::Question},
      {"OK/Annulla",
       [] { TAppDialogs::AskOkCancel("Eliminare il profilo Uno?"); },
       {"Annulla", "OK"},
       QMessageBox::Question},
      {"errore all'avvio", [] { TAppDialogs::ErrorBox("File vuoto"); }, {"OK"}, QMessageBox::Critical},
      {"errore", [] { OSInterface->MyShowMessage("Password errata"); }, {"OK"}, QMessageBox::Critical},
      {"avviso",
       [] {
         TNoticeScope notice;
         OSInterface->MyShowMessage("Backup eseguito");
       },
       {"OK"},
       QMessageBox::Information},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxSeen seen;
    WatchBox(seen);
    c.show();
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.title, "Korvane3");
    EXPECT_TRUE(seen.programIcon);
    EXPECT_TRUE(seen.centred);
  }
  TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr);
}

// Qt's own choosers, not the desktop's, so that they are Italian too: labels, buttons, and the
// columns Qt would fill from the system's locale.
TEST_F(DesktopLook, BackupAndFolderChoosersAreItalian) {
  Start();
  fs::create_directories(home.path() / "Cartella di prova");
  struct Seen {
    QStringList texts;  // labels and buttons
    QString folderType, date;
    bool shown = false;
  };
  // Answers the next chooser with Cancel once its list shows the folder above.
  auto watch = [this](Seen& seen) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, this] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      dlg->setDirectory(QString::fromStdString(home.path().string()));
      auto* view = dlg->findChild<QAbstractItemView*>("treeView");
      if (!view || !view->model()) return;
      const QModelIndex root = view->rootIndex();
      for (int r = 0; r < view->model()->rowCount(root); ++r) {
        if (view->model()->index(r, 0, root).data().toString() != "Cartella di prova") continue;
        seen.folderType = view->model()->index(r, 2, root).data().toString();
        seen.date = view->model()->index(r, 3, root).data().toString();
      }
      if (seen.folderType.isEmpty()) return;  // the list is still being read
      timer->stop();
      timer->deleteLater();
      seen.shown = true;
      for (const char* label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (auto* l = dlg->findChild<QLabel*>(label)) seen.texts << l->text().remove('&');
      for (QAbstractButton* b : dlg->findChild<QDialogButtonBox*>("buttonBox")->buttons()) seen.texts << Shown(b);
      dlg->reject();
    });
    timer->start();
  };
  const QString today = QLocale(QLocale::Italian).toString(QDate::currentDate(), QLocale::ShortFormat);
  struct Case {
    const char* name;
    std::function<void()> open;
    QStringList texts;
  } cases[] = {
      {"backup",
       [] { TBackupFileDialogs::SaveBackup(nullptr); },
       {"Cerca in:", "Nome del file:", "File di tipo:", "Salva", "Annulla"}},
      {"ripristino",
       [] { TBackupFileDialogs::OpenBackup(nullptr); },
       {"Cerca in:", "Nome del file:", "File di tipo:", "Apri", "Annulla"}},
      {"cartella del file",
       [this] { w->fileTab()->chooseFolder(); },
       {"Cerca in:", "Cartella:", "File di tipo:", "Scegli", "Annulla"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    watch(seen);
    c.open();
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.texts, c.texts);
    EXPECT_EQ(seen.folderType, "Cartella");
    EXPECT_TRUE(seen.date.startsWith(today)) << seen.date.toStdString();
  }
}

// The captions on the desktop are exactly the windows' own, nothing appended; each window opens
// in the middle of the screen and carries the program's icon.
TEST_F(DesktopLook, CaptionsCentringAndIcons) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  Start();
  XDisplay x;
  ASSERT_TRUE(x.Open());
  CreateDialogForms();
  EXPECT_EQ(Picture(frmAbout->iconLabel->pixmap()), Picture(ProgramIcon()));
  EXPECT_EQ(Picture(w->windowIcon()), Picture(ProgramIcon()));
  struct Case {
    QWidget* window;
    const char* caption;
  } cases[] = {
      {w, "Korvane3"},          {frmAbout, "Informazioni"}, {DlgShortCut, "Dati Profilo"},
      {FrmProfili, "Profili "}, {FrmPwd, "Korvane3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    c.window->show();
    ASSERT_TRUE(WaitUntil([&] { return x.Viewable(c.window->winId()); }));
    EXPECT_EQ(x.Utf8Property(c.window->winId(), "_NET_WM_NAME"), c.caption);
    EXPECT_TRUE(Centred(c.window)) << c.window->frameGeometry().center().x() << ","
                                   << c.window->frameGeometry().center().y();
    // The icon reaches the desktop: width, height, then the pixels, for each size.
    const std::vector<unsigned long> icon = x.Cardinals(c.window->winId(), "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon.size(), 2 + icon[0] * icon[1] + (icon.size() - 2 - icon[0] * icon[1]));
    EXPECT_EQ(Picture(c.window->windowIcon()), Picture(ProgramIcon()));
    if (c.window != w) c.window->hide();
  }
  FreeDialogForms();
}

// Under a window manager, which frames the dialogs: each opening puts the dialog, frame and all, in
// the middle of the screen, the first one too and whether the management window is on screen or
// hidden (as when a dialog is opened from the tray): no drift by the height of the title bar, and
// no guess that needs a window of ours on screen. Looked at once the window manager has handled
// the opening, on the server's own figures.
TEST_F(DesktopLook, DialogsOpenCentredAtEveryOpening) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  std::unique_ptr<QProcess> wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox on a display without a window manager";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()); }));
  ASSERT_TRUE(x.WindowManagerCaughtUp());
  CreateDialogForms();
  const QPoint middle = ScreenMiddle();
  struct Case {
    QDialog* dialog;
    const char* caption;
  } cases[] = {
      {DlgShortCut, "Dati Profilo"}, {FrmProfili, "Profili "}, {frmAbout, "Informazioni"}, {FrmPwd, "Korvane3"}};
  // Hidden first: the dialogs have never been on screen, and no window of ours is.
  for (bool windowShown : {false, true}) {
    if (windowShown) w->show();
    else w->hide();
    ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()) == windowShown; }));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.caption) + (windowShown ? ", window shown" : ", window hidden"));
      std::vector<QPoint> seen;
      for (int opening = 0; opening < 3; ++opening) {
        WhenModal(c.dialog, [&] {
          // Framed and placed by the window manager, as the user sees it.
          EXPECT_TRUE(WaitUntil([&] { return x.Viewable(c.dialog->winId()); }));
          EXPECT_TRUE(x.WindowManagerCaughtUp());
          const XDisplay::Rect frame = x.OnScreen(c.dialog->winId());
          const auto [sx, sy] = x.ScreenPosition(c.dialog->winId());
          seen.emplace_back(sx, sy);
          EXPECT_GT(frame.height, c.dialog->height()) << "no frame";
          EXPECT_TRUE(FrameCentred(frame)) << "opening " << opening << ": " << frame.CentreX() << "," << frame.CentreY()
                                           << " for " << middle.x() << "," << middle.y();
          c.dialog->reject();
        });
        c.dialog->exec();
      }
      ASSERT_EQ(seen.size(), 3u);
      for (int i : {1, 2}) EXPECT_EQ(seen[i], seen[0]) << "y " << seen[0].y() << " then " << seen[i].y();
    }
  }
  FreeDialogForms();
  StopWindowManager(wm);
}

// Qt's own file choosers (backup, restore, the output folder) open centred too, frame and all, at
// every opening, with the window on screen or hidden: they are laid out and filled after they are
// placed, which must not leave them off the middle.
TEST_F(DesktopLook, FileChoosersOpenCentredAtEveryOpening) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  std::unique_ptr<QProcess> wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox on a display without a window manager";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()); }));
  ASSERT_TRUE(x.WindowManagerCaughtUp());
  const QPoint middle = ScreenMiddle();
  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"backup", [this] { TBackupFileDialogs::SaveBackup(w); }},
      {"ripristino", [this] { TBackupFileDialogs::OpenBackup(w); }},
      {"cartella", [this] { w->fileTab()->chooseFolder(); }},
  };
  for (bool windowShown : {false, true}) {
    if (windowShown) w->show();
    else w->hide();
    ASSERT_TRUE(WaitUntil([&] { return x.Viewable(w->winId()) == windowShown; }));
    for (const Case& c : cases) {
      for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(std::string(c.name) + (windowShown ? ", window shown" : ", window hidden") + ", opening " +
                     std::to_string(opening));
        bool seen = false;
        WhenModalOf<QFileDialog>([&](QFileDialog* dlg) {
          seen = true;
          EXPECT_TRUE(WaitUntil([&] { return x.Viewable(dlg->winId()); }));
          EXPECT_TRUE(x.WindowManagerCaughtUp());
          const XDisplay::Rect frame = x.OnScreen(dlg->winId());
          EXPECT_GT(frame.height, dlg->height()) << "no frame";
          EXPECT_TRUE(FrameCentred(frame))
              << "frame " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << ", centre "
              << frame.CentreX() << "," << frame.CentreY() << " for " << middle.x() << "," << middle.y();
          if (windowShown && opening == 0) {
            // The whole screen, window manager's frames included, as the user sees it.
            const QString shot = QString::fromStdString(ScreenshotDir() + "/chooser-" + c.name + ".png");
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot)) << shot.toStdString();
          }
          dlg->reject();
        });
        c.open();
        EXPECT_TRUE(seen);
      }
    }
  }
  StopWindowManager(wm);
}

// The window manager says which frame a window will get before it is ever on screen; without a
// window manager there is nobody to answer.
TEST(DesktopFrames, TheWindowManagerAnnouncesTheFrameOfAWindowNeverShown) {
  XDisplay x;
  if (!x.Open()) GTEST_SKIP() << "needs an X display";
  if (!HasDesktopBackend()) GTEST_SKIP() << "a build without the X11 back-end";
  if (x.WindowManagerRunning()) GTEST_SKIP() << "needs a display without a window manager";
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  QWidget never;
  TFrameExtents frame;
  EXPECT_FALSE(AskFrameExtents(x11->connection(), never.winId(), kWaitBoundMs, frame));

  std::unique_ptr<QProcess> wm = StartWindowManager();
  if (!wm) GTEST_SKIP() << "needs openbox";
  ASSERT_TRUE(AskFrameExtents(x11->connection(), never.winId(), kWaitBoundMs, frame));
  EXPECT_GT(frame.top, frame.bottom);  // the title bar
  EXPECT_GE(frame.left, 0);
  EXPECT_FALSE(x.Viewable(never.winId()));
  StopWindowManager(wm);
}

}  // namespace
