#pragma once
// The poster of a session without X11: types nothing and reports why, once.
#include <string>

#include "keyboard/KeyPoster.h"

class TTS_OSInterface;

class TNullKeyPoster : public TKeyPoster {
 public:
  TNullKeyPoster(TTS_OSInterface& os, std::string reason) : os_(os), reason_(std::move(reason)) {}
  void BeginTyping() override;
  void PostKeyboardEvent(const TKeyEvent&) override {}
  void PostPause(int) override {}
  bool EndTyping() override { return true; }
  bool IsCapsLockOn() override { return false; }

 private:
  TTS_OSInterface& os_;
  std::string reason_;
  bool reported_ = false;
};
