#include "WindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "platform/DesktopBackend.h"

namespace {

// How long a window manager is given to say which frame a window will get: it answers at once
// when it answers at all; a busy one costs the guess below, not a frozen program.
constexpr int kFrameAnswerMs = 300;

// What the window manager's frame added around `w` while it is framed; nothing otherwise.
// Asked of the native window, which follows the window manager's announcements (the widget's own
// copy is brought up to date only when the widget moves).
QMargins FrameMargins(const QWidget* w) {
  const QWindow* h = w->windowHandle();
  if (!h) return {};
  const QMargins m = h->frameMargins();
  if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return {};
  return m;
}

// The frame each window of ours had the last time it was seen framed: a window manager takes its
// frame away when the window leaves the screen, and one that does not say in advance which frame
// a window will get leaves this as the best guess for a dialog opened again.
class TFrameMemory : public QObject {
 public:
  static TFrameMemory& Instance() {
    static auto* memory = new TFrameMemory(qApp);  // goes with the application
    return *memory;
  }

  // Remembers `w`'s frame from now on: whenever it moves or changes size, and as it leaves the
  // screen.
  void Watch(QWidget* w) {
    if (!w || frames_.contains(w)) return;
    frames_.insert(w, {});
    w->installEventFilter(this);
    connect(w, &QObject::destroyed, this, [this, w] { frames_.remove(w); });
  }

  QMargins Of(const QWidget* w) const { return frames_.value(w); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // On leaving the screen the frame is still the window manager's last word (it has not yet
    // seen the window go).
    if (e->type() == QEvent::Hide || e->type() == QEvent::Move || e->type() == QEvent::Resize) {
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow()) {
        const QMargins m = FrameMargins(w);
        if (!m.isNull()) frames_[w] = m;
      }
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  using QObject::QObject;
  QHash<const QWidget*, QMargins> frames_;
};

// The frame the window manager says it will give `w`; nothing without an answer (no window
// manager, or one that does not say).
QMargins AskedFrame(QWidget* w) {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return {};
  TFrameExtents f;
  if (!AskFrameExtents(x11->connection(), w->winId(), kFrameAnswerMs, f)) return {};
  // The window manager counts the screen's pixels; the widgets count Qt's.
  const qreal scale = w->devicePixelRatioF();
  return QMargins(qRound(f.left / scale), qRound(f.top / scale), qRound(f.right / scale), qRound(f.bottom / scale));
}

// A window never framed under a window manager that does not say: the frame another window of
// ours has on screen, title bar and border, is the best guess (no resize handle assumed).
QMargins GuessedFrame(const QWidget* w) {
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == w || !other->isVisible() || other->isMinimized()) continue;
    if (other->windowType() != Qt::Window && other->windowType() != Qt::Dialog) continue;
    const QMargins m = FrameMargins(other);
    if (!m.isNull()) return {m.left(), m.top(), m.left(), m.left()};
  }
  return {};
}

// The frame `w` is about to get: the one it has, the one the window manager announces, the one it
// had the last time, or the guess above. Nothing without a window manager.
QMargins ExpectedFrame(QWidget* w) {
  TFrameMemory& memory = TFrameMemory::Instance();
  memory.Watch(w);
  QMargins m = FrameMargins(w);
  if (m.isNull()) m = AskedFrame(w);
  if (m.isNull()) m = memory.Of(w);
  if (m.isNull()) m = GuessedFrame(w);
  return m;
}

}  // namespace

void CentreOnScreen(QWidget* w) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen || !w) return;
  const QRect area = screen->availableGeometry();
  const QMargins frame = ExpectedFrame(w);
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

bool RaiseOpenDialogWithoutFocus() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  // One the user iconified stays so: a window manager gives the focus to a window it brings back
  // from its icon, and a dialog cannot be shown afresh (hiding it would end it). Keys typed into
  // the program in front must never answer our question.
  if (!modal->isMinimized()) modal->raise();
  return true;
}
