/*
 * Keeps the two desktop hooks that the application installs, guarded by one mutex, and routes the
 * message box and the focus test through them.
 */
#include "TSOSInterface.h"

#include <cstdio>
#include <mutex>

#include "core/Ansi.h"

namespace {
std::mutex gHooksLock;
std::function<void(const std::string&)> gShowMessage;
std::function<bool()> gAmIFocused;
}  // namespace

void TTS_LinuxInterface::SetDesktopHooks(std::function<void(const std::string&)> showMessage,
                                         std::function<bool()> amIFocused) {
  std::lock_guard lock(gHooksLock);
  gShowMessage = std::move(showMessage);
  gAmIFocused = std::move(amIFocused);
}

void TTS_LinuxInterface::MyShowMessage(const std::string& amsg) {
  std::function<void(const std::string&)> show;
  {
    std::lock_guard lock(gHooksLock);
    // The hook is copied under the lock and called outside it, so a modal box that stays open does
    // not hold up SetDesktopHooks or AmIFocused.
    show = gShowMessage;
  }
  if (show) {
    show(amsg);
  } else {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(amsg).c_str());
  }
}

bool TTS_LinuxInterface::AmIFocused() {
  std::function<bool()> focused;
  {
    std::lock_guard lock(gHooksLock);
    focused = gAmIFocused;
  }
  return focused ? focused() : false;
}
