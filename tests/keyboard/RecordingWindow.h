#pragma once
// A small X client for the typing tests: a window that takes the focus and records every key
// press as UTF-8 text. Characters are recorded as themselves; keys without a character as
// "<Name>" (the keysym name); a press with Control or Alt held as "<C-x>" / "<A-Name>". Modifier
// keys themselves are not recorded, Caps Lock and Num Lock are.
// Like any Xlib client it reads the character of a key from the keymap it fetches when it gets to
// the key (after a change, or at its first key). It can play a slow application: one that stalls
// at its first key before it reads on, and one that answers _NET_WM_PING late, never, or does not
// take part in it.
#include <X11/Xlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

enum class TPing {
  kAnswers,    // lists _NET_WM_PING and answers each ping once it has read what came before
  kNotListed,  // does not take part (as xterm)
  kIgnores,    // lists it and never answers (an application that hangs)
};

struct TWindowBehaviour {
  int firstKeyStallMs = 0;  // sleeps this long when its first key press arrives, then reads on
  TPing ping = TPing::kAnswers;
  // Whom the answer is for, besides the window manager: those that listen to the root window's
  // children (as GTK answers), or to the root window itself (as Qt does).
  bool answerAsQt = false;
  // Its title (WM_NAME, _NET_WM_NAME); none when empty. Its class is always "RecordingWindow".
  const char* title = "";
};

class TRecordingWindow {
 public:
  explicit TRecordingWindow(TWindowBehaviour behaviour = {});  // needs $DISPLAY; check Ok()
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
  // Waits until the first key press has arrived (before the stall); false on time-out.
  bool WaitForFirstKey(int timeoutMs = 10000);
  Window Id() const { return win_; }
  // Pings received so far, and those answered.
  size_t Pings();
  size_t Pongs();
  // Notices of a keymap change read so far.
  size_t MappingNotices();

 private:
  void Run();
  void Record(XKeyEvent& ev);

  TWindowBehaviour behaviour_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom wmProtocols_ = 0, netWmPing_ = 0;
  bool stalled_ = false;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  size_t presses_ = 0;
  size_t pings_ = 0;
  size_t pongs_ = 0;
  size_t mappingNotices_ = 0;
  bool firstKey_ = false;
  std::atomic<bool> stop_{false};
};

// Number of UTF-8 characters.
size_t Utf8Length(const std::string& s);
