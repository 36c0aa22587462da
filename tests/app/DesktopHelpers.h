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

 private:
  std::vector<unsigned char> Property(WindowId w, const char* name, unsigned long type) const;
  void Collect(WindowId w, long pid, std::vector<WindowId>& found, int depth) const;
  void* d_;  // Display*
};

}  // namespace apptest
