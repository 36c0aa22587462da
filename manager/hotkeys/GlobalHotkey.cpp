#include "hotkeys/GlobalHotkey.h"

#include "core/Util.h"
#include "hotkeys/null/NullGlobalHotkeys.h"
#include "platform/DesktopBackend.h"

uint32_t HotKeySignature(uint32_t id) {
  const std::string text = "K" + PadLeft(std::to_string(id), 3, '0');
  uint32_t signature = 0;
  for (unsigned char c : text) signature = (signature << 8) | c;
  return signature;
}

std::unique_ptr<TGlobalHotkeys> CreateGlobalHotkeys(TTS_OSInterface& os) {
  std::string reason;
  if (auto hotkeys = OpenDesktopHotkeys(os, reason)) return hotkeys;
  return std::make_unique<TNullGlobalHotkeys>(os, reason);
}
