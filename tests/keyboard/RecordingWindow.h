#pragma once
// A small X client for the typing tests: a window that takes the focus (there is no window
// manager on the test display) and records every key press as UTF-8 text. Characters are
// recorded as themselves; keys without a character as "<Name>" (the keysym name); a press with
// Control or Alt held as "<C-x>" / "<A-Name>". Modifier keys themselves are not recorded,
// Caps Lock and Num Lock are.
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TRecordingWindow {
 public:
  TRecordingWindow();  // needs $DISPLAY; check Ok()
  ~TRecordingWindow();

  bool Ok() const { return dpy_ != nullptr; }
  std::string Text();
  size_t Presses();
  void Clear();
  // Waits until `marker` is in the record (bounded), then returns the record without it; when it
  // never comes, the record with "[no marker]" after it.
  std::string WaitForMarker(const std::string& marker, int timeoutMs = 10000);
  // Waits until `count` presses are recorded; false on time-out.
  bool WaitForPresses(size_t count, int timeoutMs = 10000);

 private:
  void Run();
  void Record(XKeyEvent& ev);

  Display* dpy_ = nullptr;
  Window win_ = 0;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  size_t presses_ = 0;
  std::atomic<bool> stop_{false};
};

// Number of UTF-8 characters.
size_t Utf8Length(const std::string& s);
