#pragma once
// Hot keys as passive grabs on the root window of a connection of our own. Each combination is
// grabbed four times (with and without Caps Lock and Num Lock) so the locks do not disable it.
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "hotkeys/GlobalHotkey.h"

class TTS_OSInterface;

struct THotKeyEntry {
  uint32_t id = 0;
  uint32_t signature = 0;
  uint32_t keyCode = 0;    // the program's key code
  uint32_t modifiers = 0;  // kHotKey masks
  KeySym keysym = NoSymbol;
  KeyCode kc = 0;      // the X key grabbed
  unsigned xmods = 0;  // the X modifiers grabbed
  bool down = false;   // pressed and not yet released (auto-repeat is not a new press)
};

class TX11GlobalHotkeys : public TGlobalHotkeys {
 public:
  // nullptr, with the reason in Italian, when there is no usable display.
  static std::unique_ptr<TX11GlobalHotkeys> Open(TTS_OSInterface& os, std::string& reason);
  ~TX11GlobalHotkeys() override;

  void InstallHotKeyHandler() override { installed_ = true; }
  EventHotKeyRef RegisterGlobalHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers) override;
  void UnregisterGlobalHotKey(EventHotKeyRef ref) override;
  int ConnectionFd() const override;
  void Dispatch() override;

 private:
  TX11GlobalHotkeys(Display* dpy, TTS_OSInterface& os);
  bool Grab(const THotKeyEntry& e);
  void Ungrab(const THotKeyEntry& e);
  unsigned LockVariants(unsigned i) const;

  Display* dpy_;
  Window root_;
  TTS_OSInterface& os_;
  unsigned numLockMask_ = 0;
  bool installed_ = false;
  std::vector<std::unique_ptr<THotKeyEntry>> entries_;
};
