#pragma once
// System-wide hot keys: one key combination per keyboard profile, reported with the profile's
// position whatever application is in front. The presses arrive on the thread that calls
// Dispatch: the program watches ConnectionFd() (a QSocketNotifier on the main thread) and calls
// Dispatch() when it is readable.
#include <cstdint>
#include <functional>
#include <string>

// Modifier masks of RegisterGlobalHotKey (the values saved shortcuts are converted to).
constexpr uint32_t kHotKeyCommand = 0x0100;
constexpr uint32_t kHotKeyShift = 0x0200;
constexpr uint32_t kHotKeyOption = 0x0800;  // Alt
constexpr uint32_t kHotKeyControl = 0x1000;

struct THotKeyEntry;
// A registered hot key; nullptr when registration failed.
using EventHotKeyRef = THotKeyEntry*;

using TonHotKey = std::function<void(uint32_t keyid)>;

// The hot key's four-character signature: the letter 'K' and the id's last three decimal
// digits, first character in the most significant byte.
uint32_t HotKeySignature(uint32_t id);

class TGlobalHotkeys {
 public:
  virtual ~TGlobalHotkeys() = default;

  // Called with the id given at registration for every press (after InstallHotKeyHandler).
  TonHotKey OnGlobalHotKey;

  // From now on presses reach OnGlobalHotKey; earlier ones are dropped. Calling it again
  // changes nothing.
  virtual void InstallHotKeyHandler() = 0;
  // `keyCode` is a key code of the program's key table (CharToKeyCode of a letter, or a named
  // key); `modifiers` a combination of the kHotKey masks. On failure (the combination belongs
  // to another program, or there is no display) shows "Error registering global hotkey event"
  // and returns nullptr.
  virtual EventHotKeyRef RegisterGlobalHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers) = 0;
  // Takes back a reference registration returned; nullptr is ignored.
  virtual void UnregisterGlobalHotKey(EventHotKeyRef ref) = 0;

  // File descriptor to watch for reading, or -1 without a display.
  virtual int ConnectionFd() const = 0;
  // Handles everything the display has sent; calls OnGlobalHotKey for each hot-key press.
  // Registering and unregistering wait for the server and may queue a press on the way, which
  // the descriptor no longer signals: call Dispatch after them too.
  virtual void Dispatch() = 0;
};
