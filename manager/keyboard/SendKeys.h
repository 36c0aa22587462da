#pragma once
// Keyboard emulation: types the key syntax of the keyboard template into the application in
// front. Plain characters, the prefixes + (Shift) ^ (Control) % (Option), groups ( ), ~ (Enter),
// {NAME n}, {c}, and the escapes {{} and {}}.
#include <atomic>
#include <cstdint>
#include <string>

#include "keyboard/KeyPoster.h"
#include "keyboard/KeySender.h"

class TTS_OSInterface;

// Pause after each key while `wait` is on, in milliseconds; LoadConfig sets it from the
// configuration. Initially 15.
extern std::atomic<int32_t> KeyDelay;

class TSendKeys : public TKeySender {
 public:
  // Both must outlive this object. Errors of the syntax go to os.MyShowMessage.
  TSendKeys(TKeyPoster& poster, TTS_OSInterface& os) : poster_(poster), os_(os) {}

  bool SendKeyString(const std::string& keys, bool unused, bool wait) override;
  bool LastTypingFailed() const override { return typingFailed_; }
  bool IsCapsLockOn() override { return poster_.IsCapsLockOn(); }

  // The key word of a KeyNameTable name (exact match), or kInvalidKeyWord after the message
  // "Invalid Key Name: " + name.
  uint16_t KeyNameToCode(const std::string& name);

 private:
  void PressKey(uint16_t keyWord, char literal, unsigned count, bool wait);
  void ShowKeyError(const std::string& msg);

  TKeyPoster& poster_;
  TTS_OSInterface& os_;
  bool typingFailed_ = false;  // a piece of the current text could not be typed as meant
};
