#pragma once
// Bounded waits for a state with the event loop turning meanwhile. A test on the display checks a
// state once it holds (a window active, a timer fired, an answer arrived), never after a pause of
// a guessed length; the bound only keeps a broken test from hanging, so it is generous.
#include <functional>

class QTimer;
class QWidget;

namespace qttest {

inline constexpr int kWaitBoundMs = 10000;

// Turns the event loop until `pred` holds (true) or `ms` have passed (false).
bool WaitUntil(const std::function<bool()>& pred, int ms = kWaitBoundMs);

// Until `w`'s window is the active window, the one that gets the keys.
bool WaitUntilActive(const QWidget* w, int ms = kWaitBoundMs);

// Until `timer` has timed out `count` more times. The slots connected to it before this call have
// run by then (a signal calls its slots in the order they were connected).
bool WaitForTimeouts(QTimer* timer, int count, int ms = kWaitBoundMs);

}  // namespace qttest
