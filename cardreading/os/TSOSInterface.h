#pragma once
// The few operations whose working depends on the desktop: bringing a window to the front, a
// message box, the data folder and whether the program itself has the focus.
#include <cstdint>
#include <functional>
#include <string>

class TTS_OSInterface {
 public:
  virtual ~TTS_OSInterface() = default;
  virtual bool ForceForegroundWindow(uintptr_t hWnd) = 0;
  virtual bool ActivateWindow(uintptr_t hw) = 0;
  // Modal message box; returns when the user has closed it. `amsg` is 8-bit text.
  virtual void MyShowMessage(const std::string& amsg) = 0;
  // The data folder with a trailing '/', created when missing.
  virtual std::string GetDataPath() = 0;
  // True while a window of this program is the active window.
  virtual bool AmIFocused() = 0;
};

// The Linux desktop. The message box and the focus test need the window toolkit, which lives
// in the application: it installs them with SetDesktopHooks. Without hooks the message goes to
// the standard error and the program never counts as focused.
class TTS_LinuxInterface : public TTS_OSInterface {
 public:
  bool ForceForegroundWindow(uintptr_t) override { return true; }
  bool ActivateWindow(uintptr_t) override { return true; }
  void MyShowMessage(const std::string& amsg) override;
  std::string GetDataPath() override { return DataPath(); }
  bool AmIFocused() override;

  // The same data folder, without an instance (the event log asks before one exists): the
  // public-share folder of ~/.config/user-dirs.dirs when it exists and is not the home folder
  // itself (which means "disabled"), else ~/Public; then "Drova/". Created when missing.
  static std::string DataPath();

  static void SetDesktopHooks(std::function<void(const std::string&)> showMessage, std::function<bool()> amIFocused);
};

// The folder that holds the running executable, with a trailing '/'.
std::string ExecutableDir();

// The console bell: BEL to the standard error, or else the standard output, when it is a
// terminal; otherwise nothing.
void Beep();
