#pragma once
// The real desktop in tests: a system tray (trayer) on the test display, and what the X server
// says about windows (their place in the stacking order, captions, icons, the process that owns
// them). Window ids are X window ids (a widget's winId()); Xlib stays inside the .cpp, its
// macros would clash with the windows' field names.
#include <QProcess>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

// A tray on the test display, up and announced; nullptr without trayer or without a display.
std::unique_ptr<QProcess> StartTrayer();
void StopTrayer(std::unique_ptr<QProcess>& trayer);

// A window manager (openbox) on the test display, managing the windows mapped from now on;
// nullptr without openbox, without a display, or when another one already runs there.
std::unique_ptr<QProcess> StartWindowManager();
// Ends it the way a session does (SIGTERM): it hands the windows back to the root unchanged.
void StopWindowManager(std::unique_ptr<QProcess>& wm);

// A connection of the test's own to the display.
class XDisplay {
 public:
  using WindowId = unsigned long;
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  bool Open() const { return d_ != nullptr; }

  // A UTF-8 text property ("_NET_WM_NAME"); empty when missing.
  std::string Utf8Property(WindowId w, const char* name) const;
  // A CARDINAL property as values ("_NET_WM_PID", "_NET_WM_ICON"); empty when missing.
  std::vector<unsigned long> Cardinals(WindowId w, const char* name) const;
  bool Viewable(WindowId w) const;
  // The top-level windows of process `pid` (below the root, or inside a window manager's frame).
  std::vector<WindowId> WindowsOf(long pid) const;
  // The position of `w`'s top-level (its frame under a window manager) in the root's stacking
  // order, bottom first; -1 when it is not there.
  int StackIndex(WindowId w) const;
  // Width of the window.
  int Width(WindowId w) const;
  // Where the window's top-left corner is on the screen, as the server has it now.
  std::pair<int, int> ScreenPosition(WindowId w) const;
  // True when process `pid` has a dialog window (a message box, say) mapped.
  bool ShowsADialog(long pid) const;
  // True while a window manager announces itself on the root (_NET_SUPPORTING_WM_CHECK).
  bool WindowManagerRunning() const;
  // A plain top-level window of this connection (another application, as the desktop sees it),
  // mapped at once; the window manager gives it the focus as it does to any new window.
  WindowId MapOwnWindow(const char* title);
  void DestroyOwnWindow(WindowId w);
  // Asks the window manager to bring `w` to the front with the focus, as a click on it does.
  void Activate(WindowId w);
  // Asks the window manager to minimise `w`, as its minimise button does.
  void Iconify(WindowId w);
  // The window that has the keyboard focus now.
  WindowId FocusWindow() const;
  // Returns once the window manager has handled everything sent to it before this call (by any
  // client): it is asked to toggle a state of `own` (one of MapOwnWindow's) that changes neither
  // focus nor stacking, and the answer is awaited. False when no answer came.
  bool WindowManagerRoundTrip(WindowId own);
  // The windows the window manager manages, in its stacking order, bottom first.
  std::vector<WindowId> ManagedStacking() const;
  // Returns once the window manager has handled everything it was sent before this call, without
  // a window on screen: it is asked which frame a fresh window of this connection would get, and
  // the answer is awaited. False without a window manager, or when no answer came.
  bool WindowManagerCaughtUp();
  // Where `w` stands on the screen with the window manager's frame around it (the window itself
  // without one), as the server has it now.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
  };
  Rect OnScreen(WindowId w) const;

 private:
  std::vector<unsigned char> Property(WindowId w, const char* name, unsigned long type) const;
  void Collect(WindowId w, long pid, std::vector<WindowId>& found, int depth) const;
  void* d_;  // Display*
};

}  // namespace apptest
