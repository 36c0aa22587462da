/*
 * Polls a predicate while turning the Qt event loop; WaitUntilActive and WaitForTimeouts are
 * predicates built on WaitUntil.
 */
#include "Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace qttest {

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    // Events are processed for at most 20 ms per turn, then 5 ms of sleep. The predicate is tested
    // first, so a state that already holds returns without turning the loop.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

bool WaitUntilActive(const QWidget* w, int ms) {
  return WaitUntil([w] { return w->isActiveWindow(); }, ms);
}

bool WaitForTimeouts(QTimer* timer, int count, int ms) {
  int seen = 0;
  const QMetaObject::Connection counting = QObject::connect(timer, &QTimer::timeout, [&seen] { ++seen; });
  const bool ok = WaitUntil([&seen, count] { return seen >= count; }, ms);
  // Disconnected before returning, since the lambda holds a reference to the local `seen`.
  QObject::disconnect(counting);
  return ok;
}

}  // namespace qttest
