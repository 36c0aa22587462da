/*
 * Packs "K" and the zero-padded id ("K007" for 7) into bytes, first highest.
 */
#include "hotkeys/GlobalHotkey.h"

#include "core/Util.h"

uint32_t HotKeySignature(uint32_t id) {
  const std::string text = "K" + PadLeft(std::to_string(id), 3, '0');
  uint32_t signature = 0;
  for (unsigned char c : text) signature = (signature << 8) | c;
  return signature;
}
