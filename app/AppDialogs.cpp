#include "AppDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "AppText.h"
#include "os/TSOSInterface.h"

namespace {

const char* const kTitle = "Korvane3";

void QtErrorBox(const QString& msg) { QMessageBox::critical(nullptr, kTitle, msg); }

TAnswer QtYesNoCancel(const QString& msg) {
  auto r = QMessageBox::warning(nullptr, kTitle, msg, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Yes);
  if (r == QMessageBox::Yes) return TAnswer::Yes;
  if (r == QMessageBox::No) return TAnswer::No;
  return TAnswer::Cancel;
}

TAnswer QtOkCancel(const QString& msg) {
  auto r = QMessageBox::warning(nullptr, kTitle, msg, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  return r == QMessageBox::Ok ? TAnswer::Ok : TAnswer::Cancel;
}

bool OnMainThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void ShowMessageBox(const std::string& amsg) {
  QString text = QAnsi(amsg);
  if (OnMainThread()) {
    QMessageBox::information(nullptr, kTitle, text);
  } else if (QCoreApplication::instance()) {
    // From another thread: shown by the main thread, without waiting for it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text] { QMessageBox::information(nullptr, kTitle, text); },
        Qt::QueuedConnection);
  }
}

}  // namespace

std::function<void(const QString&)> TAppDialogs::ErrorBox = QtErrorBox;
std::function<TAnswer(const QString&)> TAppDialogs::AskYesNoCancel = QtYesNoCancel;
std::function<TAnswer(const QString&)> TAppDialogs::AskOkCancel = QtOkCancel;

void TAppDialogs::Reset() {
  ErrorBox = QtErrorBox;
  AskYesNoCancel = QtYesNoCancel;
  AskOkCancel = QtOkCancel;
}

bool KorvaneWindowActive() { return OnMainThread() && QApplication::activeWindow() != nullptr; }

void InstallDesktopHooks() { TTS_LinuxInterface::SetDesktopHooks(ShowMessageBox, KorvaneWindowActive); }
