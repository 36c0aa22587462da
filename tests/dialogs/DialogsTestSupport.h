#pragma once
// Driving modal dialogs from a test: the action runs once the dialog is the active modal window
// (inside its exec), so the real modal road is what the tests go through.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/TSOSInterface.h"

namespace dlgtest {

// Runs `action` once `dlg` is the active modal widget. A dialog that never comes up within five
// seconds leaves `action` unrun (the test then sees the missing effect).
inline void WhenModal(QDialog* dlg, std::function<void()> action) {
  auto* timer = new QTimer;
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, dlg, action, started] {
    if (QApplication::activeModalWidget() == dlg && dlg->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action();
    } else if (started->elapsed() > 5000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// Records the program's message boxes (8-bit text) instead of showing them.
class MessageRecorder {
 public:
  MessageRecorder() {
    TTS_LinuxInterface::SetDesktopHooks([this](const std::string& m) { messages.push_back(m); },
                                        [] { return false; });
  }
  ~MessageRecorder() { TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr); }
  std::vector<std::string> messages;
};

}  // namespace dlgtest
