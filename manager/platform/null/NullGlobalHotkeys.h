#pragma once
// Hot keys of a session without X11: registers nothing and reports why, once.
#include <string>

#include "hotkeys/GlobalHotkey.h"

class TTS_OSInterface;

class TNullGlobalHotkeys : public TGlobalHotkeys {
 public:
  TNullGlobalHotkeys(TTS_OSInterface& os, std::string reason) : os_(os), reason_(std::move(reason)) {}
  void InstallHotKeyHandler() override {}
  EventHotKeyRef RegisterGlobalHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers) override;
  void UnregisterGlobalHotKey(EventHotKeyRef) override {}
  int ConnectionFd() const override { return -1; }
  void Dispatch() override {}

 private:
  TTS_OSInterface& os_;
  std::string reason_;
  bool reported_ = false;
};
