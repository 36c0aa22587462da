#include "WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// What the window manager's frame added around `w` when it last framed it; nothing before that.
// Asked of the native window, which follows the window manager's announcements (the widget's own
// copy is brought up to date only when the widget moves).
QMargins FrameMargins(const QWidget* w) {
  const QWindow* h = w->windowHandle();
  if (!h) return {};
  const QMargins m = h->frameMargins();
  if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return {};
  return m;
}

// A window never framed yet: the frame another window of ours has on screen, title bar and
// border, is the best guess of the one it will get (no resize handle assumed).
QMargins GuessedFrame(const QWidget* w) {
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == w || !other->isVisible() || other->isMinimized()) continue;
    if (other->windowType() != Qt::Window && other->windowType() != Qt::Dialog) continue;
    const QMargins m = FrameMargins(other);
    if (!m.isNull()) return {m.left(), m.top(), m.left(), m.left()};
  }
  return {};
}

}  // namespace

void CentreOnScreen(QWidget* w) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen || !w) return;
  const QRect area = screen->availableGeometry();
  const QMargins known = FrameMargins(w);
  const QMargins frame = known.isNull() ? GuessedFrame(w) : known;
  const QSize outer = w->size().grownBy(frame);
  const QPoint topLeft(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                       area.y() + std::max(0, (area.height() - outer.height()) / 2));
  // The window's own place, with room for the frame: the window manager keeps the window where
  // it is put and builds the frame around it. (A frame corner is turned into the window's place
  // once more by the window manager, and each reopening would come lower by the title bar.)
  w->setGeometry(QRect(topLeft + QPoint(frame.left(), frame.top()), w->size()));
}

bool RaiseOpenDialog() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  if (modal->isMinimized()) modal->showNormal();
  modal->raise();
  modal->activateWindow();
  return true;
}
