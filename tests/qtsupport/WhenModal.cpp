#include "WhenModal.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

namespace qttest {

void WhenModal(QDialog* dlg, std::function<void()> action) {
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

}  // namespace qttest
