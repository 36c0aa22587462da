/*
 * Each waiting action is a 5 ms repeating timer parented to one shared object. It runs its action
 * once the active modal widget is visible and `ready` accepts it, stopping and deleting itself
 * first. CancelModalActions stops and deletes every timer still waiting.
 */
#include "WhenModal.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

namespace qttest {

namespace {

// The parent of every waiting action's timer.
QObject& Waiting() {
  // Created on first use and never deleted, so it outlives every test's timers.
  static QObject* waiting = new QObject;
  return *waiting;
}

}  // namespace

void WhenModalWidget(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer(&Waiting());
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, ready, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !ready(modal)) return;
    // Stopped before the action runs, so a nested event loop inside the action cannot fire it a
    // second time.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

void WhenModal(QDialog* dlg, std::function<void()> action) {
  WhenModalWidget([dlg](QWidget* w) { return w == dlg; }, [action](QWidget*) { action(); });
}

void WhenModalBox(std::function<void(QMessageBox*)> action) { WhenModalOf<QMessageBox>(action); }

void CancelModalActions() {
  // Only direct children, i.e. the timers of WhenModalWidget; deleteLater lets a timer whose
  // timeout is running finish first.
  for (QTimer* t : Waiting().findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
    t->stop();
    t->deleteLater();
  }
}

}  // namespace qttest
