/*
 * A small X client for the typing tests. The constructor opens the default display, maps a window,
 * waits until it is mapped, takes the input focus, and only then starts a thread in Run, so
 * afterwards only that thread uses the display. Run records key presses through Record, refreshes
 * the keymap on change notices, and counts pings, answering them as the behaviour asks. Results
 * shared with the test thread sit behind mu_, and cv_ wakes the WaitFor methods. The destructor
 * stops and joins the thread through a wake pipe before it destroys the window.
 */
#include "RecordingWindow.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/x11/KeysymUnicode.h"

namespace {

// Encodes one code point in one to four bytes by range, for example 0xE9 as 0xC3 0xA9.
std::string Utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Lists the keys that are held with others and so are not recorded. Caps Lock and Num Lock are
// absent, so they are recorded.
bool IsHoldModifier(KeySym ks) {
  switch (ks) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
    case XK_ISO_Level5_Shift:
      return true;
    default:
      return false;
  }
}

}  // namespace

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so a two-byte character counts
  // once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TRecordingWindow::TRecordingWindow(TWindowBehaviour behaviour) : behaviour_(behaviour) {
  dpy_ = XOpenDisplay(nullptr);
  // With no display, dpy_ stays null, Ok() is false, and the destructor does nothing.
  if (!dpy_) return;
  const int screen = DefaultScreen(dpy_);
  win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 400, 200, 0, BlackPixel(dpy_, screen),
                             WhitePixel(dpy_, screen));
  XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  netWmPing_ = XInternAtom(dpy_, "_NET_WM_PING", False);
  // Under kNotListed the window does not advertise _NET_WM_PING, so a window manager should not
  // ping it.
  if (behaviour_.ping != TPing::kNotListed) XSetWMProtocols(dpy_, win_, &netWmPing_, 1);
  if (*behaviour_.title) {
    XStoreName(dpy_, win_, behaviour_.title);
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(behaviour_.title),
                    static_cast<int>(strlen(behaviour_.title)));
  }
  XClassHint hint{const_cast<char*>("recording"), const_cast<char*>("RecordingWindow")};
  XSetClassHint(dpy_, win_, &hint);
  XMapRaised(dpy_, win_);
  // Waits for MapNotify because the focus can only be given to a viewable window.
  for (;;) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win_) break;
  }
  XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
  // The sync makes the focus change take effect before the constructor returns.
  XSync(dpy_, False);
  // If the pipe fails, both ends are -1: poll then ignores that entry, and stopping relies on the
  // 50 ms timeout.
  if (pipe(wakeFd_) != 0) wakeFd_[0] = wakeFd_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

TRecordingWindow::~TRecordingWindow() {
  if (!dpy_) return;
  stop_ = true;
  // Sets stop_ and then wakes poll, and joins before closing the display, because Run is still
  // using it.
  if (wakeFd_[1] >= 0) (void)!write(wakeFd_[1], "x", 1);
  thread_.join();
  XDestroyWindow(dpy_, win_);
  XCloseDisplay(dpy_);
  if (wakeFd_[0] >= 0) close(wakeFd_[0]);
  if (wakeFd_[1] >= 0) close(wakeFd_[1]);
}

void TRecordingWindow::Run() {
  pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
  while (!stop_) {
    // Drains events Xlib has already buffered, since poll only sees new bytes on the socket and
    // would not wake for these.
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MappingNotify) {
        // Reloads the keymap so that later lookups use the new mapping.
        XRefreshKeyboardMapping(&ev.xmapping);
        std::lock_guard lock(mu_);
        ++mappingNotices_;
      } else if (ev.type == KeyPress) {
        // Stalls only on the first press. firstKey_ is signalled before the sleep, so
        // WaitForFirstKey returns while later keys queue up unread.
        if (!stalled_) {
          stalled_ = true;
          {
            std::lock_guard lock(mu_);
            firstKey_ = true;
            cv_.notify_all();
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.firstKeyStallMs));
        }
        Record(ev.xkey);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == wmProtocols_ &&
                 static_cast<Atom>(ev.xclient.data.l[0]) == netWmPing_) {
        const bool answer = behaviour_.ping == TPing::kAnswers;
        if (answer) {
          // Sent back as it came, to the root window.
          XEvent pong = ev;
          pong.xclient.window = DefaultRootWindow(dpy_);
          const long listeners = behaviour_.answerAsQt ? StructureNotifyMask : SubstructureNotifyMask;
          XSendEvent(dpy_, pong.xclient.window, False, listeners | SubstructureRedirectMask, &pong);
          XFlush(dpy_);
        }
        std::lock_guard lock(mu_);
        ++pings_;
        // Under kIgnores the ping is counted but adds no pong.
        pongs_ += answer;
      }
    }
    // The 50 ms timeout bounds how long stop_ goes unseen.
    poll(fds, 2, 50);
    if (fds[1].revents & POLLIN) {
      char buf[16];
      (void)!read(wakeFd_[0], buf, sizeof buf);
    }
  }
}

void TRecordingWindow::Record(XKeyEvent& ev) {
  char buf[32];
  KeySym ks = NoSymbol;
  XLookupString(&ev, buf, sizeof buf, &ks, nullptr);
  // Presses with no keysym, and the held modifiers themselves, leave no trace and do not count as
  // presses.
  if (ks == NoSymbol || IsHoldModifier(ks)) return;
  std::string prefix;
  if (ev.state & ControlMask) prefix += "C-";
  if (ev.state & Mod1Mask) prefix += "A-";
  const uint32_t cp = KeysymToUnicode(ks);
  std::string name;
  // Printable code points (0x20 and above, except DEL) are recorded as UTF-8. Any other key uses
  // its keysym name, or "?" when X has none.
  if (cp >= 0x20 && cp != 0x7F) {
    name = Utf8(cp);
  } else {
    const char* s = XKeysymToString(ks);
    name = s ? s : "?";
  }
  // Only a printable key with neither Control nor Alt stands bare. Control+c, for example, becomes
  // "<C-c>".
  std::string entry = (cp >= 0x20 && cp != 0x7F && prefix.empty()) ? name : "<" + prefix + name + ">";
  std::lock_guard lock(mu_);
  text_ += entry;
  ++presses_;
  cv_.notify_all();
}

std::string TRecordingWindow::Text() {
  std::lock_guard lock(mu_);
  return text_;
}

size_t TRecordingWindow::MappingNotices() {
  std::lock_guard lock(mu_);
  return mappingNotices_;
}

size_t TRecordingWindow::Pings() {
  std::lock_guard lock(mu_);
  return pings_;
}

size_t TRecordingWindow::Pongs() {
  std::lock_guard lock(mu_);
  return pongs_;
}

size_t TRecordingWindow::Presses() {
  std::lock_guard lock(mu_);
  return presses_;
}

void TRecordingWindow::Clear() {
  std::lock_guard lock(mu_);
  // Resets the text and press count only, so pings, pongs, mapping notices and the first-key flag
  // carry on.
  text_.clear();
  presses_ = 0;
}

std::string TRecordingWindow::WaitForMarker(const std::string& marker, int timeoutMs) {
  std::unique_lock lock(mu_);
  // The predicate is rechecked on every notify. On timeout the whole record comes back with "[no
  // marker]" after it.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return text_.find(marker) != std::string::npos; }))
    return text_ + "[no marker]";
  std::string record = text_;
  // Removes only the first occurrence of the marker.
  record.erase(record.find(marker), marker.size());
  return record;
}

bool TRecordingWindow::WaitForPresses(size_t count, int timeoutMs) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return presses_ >= count; });
}

bool TRecordingWindow::WaitForFirstKey(int timeoutMs) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return firstKey_; });
}
