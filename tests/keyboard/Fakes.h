#pragma once
// A desktop whose message box only records, and a key poster that records what it is given.
#include <string>
#include <vector>

#include "keyboard/KeyPoster.h"
#include "os/TSOSInterface.h"

class TFakeOS : public TTS_OSInterface {
 public:
  bool ForceForegroundWindow(uintptr_t) override { return true; }
  bool ActivateWindow(uintptr_t) override { return true; }
  void MyShowMessage(const std::string& amsg) override { messages.push_back(amsg); }
  std::string GetDataPath() override { return "/nonexistent/"; }
  bool AmIFocused() override { return false; }

  std::vector<std::string> messages;
};

// Records "begin", "end", and each key as "<vkey><mods>" on key-down ("'c'" for a character
// without a key), with mods S C O; checks that every key-down is followed by its key-up. Pauses
// are kept apart, in order. EndTyping fails while `failing` is set.
class TRecordingPoster : public TKeyPoster {
 public:
  void BeginTyping() override { log.push_back("begin"); }
  bool EndTyping() override {
    log.push_back("end");
    return !failing;
  }
  void PostPause(int ms) override { pauses.push_back(ms); }
  void PostKeyboardEvent(const TKeyEvent& e) override {
    events.push_back(e);
    if (e.keyUp) {
      if (!down || !(last == TKeyEvent{e.vkey, e.mods, e.ch, false})) unpaired = true;
      down = false;
      return;
    }
    if (down) unpaired = true;
    down = true;
    last = e;
    std::string s = e.vkey == kNoKeyCode ? std::string("'") + e.ch + "'" : std::to_string(e.vkey);
    if (e.mods & kModShift) s += 'S';
    if (e.mods & kModControl) s += 'C';
    if (e.mods & kModOption) s += 'O';
    log.push_back(s);
  }
  bool IsCapsLockOn() override { return capsLock; }

  // The keys only, blank-separated.
  std::string Keys() const {
    std::string out;
    for (const auto& s : log) {
      if (s == "begin" || s == "end") continue;
      if (!out.empty()) out += ' ';
      out += s;
    }
    return out;
  }

  std::vector<std::string> log;
  std::vector<TKeyEvent> events;
  std::vector<int> pauses;
  bool capsLock = false;
  bool failing = false;
  bool unpaired = false;

 private:
  bool down = false;
  TKeyEvent last;
};
