#include "WhenModal.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <memory>

namespace qttest {

namespace {

// Polls until the active modal window is one that `ready` takes, then runs `action` on it once.
void WhenModalWidget(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, action, started] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible() && ready(modal)) {
      timer->stop();
      timer->deleteLater();
      action(modal);
    } else if (started->elapsed() > 5000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace

void WhenModal(QDialog* dlg, std::function<void()> action) {
  WhenModalWidget([dlg](QWidget* w) { return w == dlg; }, [action](QWidget*) { action(); });
}

void WhenModalBox(std::function<void(QMessageBox*)> action) {
  WhenModalWidget([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                  [action](QWidget* w) { action(static_cast<QMessageBox*>(w)); });
}

}  // namespace qttest
