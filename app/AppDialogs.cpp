/*
 * Supplies the default Qt boxes behind TAppDialogs and the desktop hooks. Every box runs modally
 * through RunBox, which builds a TBox and returns the button clicked, and the question wrappers
 * turn that button into a TAnswer. ShowMessageBox picks its icon from the gNotices count that
 * TNoticeScope raises and lowers, and passes a box asked for on another thread to the main
 * thread's event queue. InstallDesktopHooks hands ShowMessageBox and KorvaneWindowActive to the OS
 * interface.
 */
#include "AppDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "AppText.h"
#include "WindowPlacement.h"
#include "os/TSOSInterface.h"

namespace {

const char* const kTitle = "Korvane3";
// Only read and changed on the main thread; any value above zero turns ShowMessageBox's boxes into
// information boxes.
int gNotices = 0;  // live TNoticeScope objects (main thread)

// A message box that opens in the middle of the screen: placed once its size is final, before
// it is mapped.
class TBox : public QMessageBox {
 public:
  TBox(Icon icon, const QString& text, StandardButtons buttons, StandardButton defaultButton = NoButton)
      : QMessageBox(icon, kTitle, text, buttons) {
    if (defaultButton != NoButton) setDefaultButton(defaultButton);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    // Run after the base handler, so the box is placed with its laid-out size.
    CentreOnScreen(this);
  }
};

QMessageBox::StandardButton RunBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  TBox box(icon, text, buttons, defaultButton);
  box.exec();
  // A button that is not a standard one maps to NoButton, which the question wrappers read as
  // Cancel.
  return box.standardButton(box.clickedButton());
}

void QtErrorBox(const QString& msg) { RunBox(QMessageBox::Critical, msg, QMessageBox::Ok); }

TAnswer QtYesNoCancel(const QString& msg) {
  auto r =
      RunBox(QMessageBox::Question, msg, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (r == QMessageBox::Yes) return TAnswer::Yes;
  if (r == QMessageBox::No) return TAnswer::No;
  // Anything but Yes or No, closing the box included, counts as Cancel.
  return TAnswer::Cancel;
}

TAnswer QtOkCancel(const QString& msg) {
  auto r = RunBox(QMessageBox::Question, msg, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  return r == QMessageBox::Ok ? TAnswer::Ok : TAnswer::Cancel;
}

bool OnMainThread() {
  // False while no application object exists, and ShowMessageBox then shows nothing at all.
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void ShowMessageBox(const std::string& amsg) {
  QString text = QAnsi(amsg);
  if (OnMainThread()) {
    // Nested scopes are counted: with two alive, one ending still leaves boxes as information.
    RunBox(gNotices > 0 ? QMessageBox::Information : QMessageBox::Critical, text, QMessageBox::Ok);
  } else if (QCoreApplication::instance()) {
    // From another thread (an error): shown by the main thread, without waiting for it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text] { RunBox(QMessageBox::Critical, text, QMessageBox::Ok); },
        Qt::QueuedConnection);
  }
}

}  // namespace

// The defaults are set at static initialisation; tests assign their own answers, and Reset puts
// these back.
std::function<void(const QString&)> TAppDialogs::ErrorBox = QtErrorBox;
std::function<TAnswer(const QString&)> TAppDialogs::AskYesNoCancel = QtYesNoCancel;
std::function<TAnswer(const QString&)> TAppDialogs::AskOkCancel = QtOkCancel;

void TAppDialogs::Reset() {
  ErrorBox = QtErrorBox;
  AskYesNoCancel = QtYesNoCancel;
  AskOkCancel = QtOkCancel;
}

TNoticeScope::TNoticeScope() { ++gNotices; }
TNoticeScope::~TNoticeScope() { --gNotices; }

// The main-thread check comes first, so other threads get false without reading the active window.
bool KorvaneWindowActive() { return OnMainThread() && QApplication::activeWindow() != nullptr; }

void InstallDesktopHooks() { TTS_LinuxInterface::SetDesktopHooks(ShowMessageBox, KorvaneWindowActive); }
