// The key tables, what a key event means, the hot-key signature, and a session without X11.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Fakes.h"
#include "TempHome.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeyTables.h"
#include "keyboard/SendKeys.h"
#include "log/UTSLog.h"
#include "platform/DesktopBackend.h"

namespace {

// For each of the 128 key codes and each of its three levels, a table character must map back to
// the same key. Shift must come back set only for level 1 and Option only for level 2. Both flags
// start true so that a call that fails to clear them is caught.
TEST(KeyTables, EveryTableCharacterMapsBackToItsKey) {
  int characters = 0;
  for (int vkey = 0; vkey < 128; ++vkey) {
    for (int level = 0; level < 3; ++level) {
      const char c = KeyCodeChar(static_cast<uint8_t>(vkey), level);
      if (!c) continue;
      ++characters;
      bool shift = true, option = true;
      EXPECT_EQ(CharToKeyCode(c, shift, option), vkey) << c;
      EXPECT_EQ(shift, level == 1) << c;
      EXPECT_EQ(option, level == 2) << c;
    }
  }
  // The three terms add up to 101 table characters.
  EXPECT_EQ(characters, 49 + 48 + 4);
}

TEST(KeyTables, CharactersWithoutKey) {
  // The explicit length 8 keeps every listed byte in the string, and each byte must give
  // kNoKeyCode with both flags cleared.
  for (char c : std::string("{}`~\x7f\x80\xC0\t", 8)) {
    bool shift = true, option = true;
    EXPECT_EQ(CharToKeyCode(c, shift, option), kNoKeyCode) << int(c);
    EXPECT_FALSE(shift);
    EXPECT_FALSE(option);
  }
  // The key word packs the key code into the low byte and the modifiers shifted left by 8. 'a'
  // gives 0 because its key is 0 and it needs no modifier.
  EXPECT_EQ(CharToKeyWord('['), 33 | (kModOption << 8));
  EXPECT_EQ(CharToKeyWord('*'), 30 | (kModShift << 8));
  EXPECT_EQ(CharToKeyWord('a'), 0);
}

TEST(KeyTables, KeyNameTable) {
  ASSERT_EQ(KeyNameTable.size(), 35u);
  EXPECT_EQ(KeyNameTable[0].Name, "BACKSPACE");
  EXPECT_EQ(KeyNameTable[7].Name, "ENTER");
  EXPECT_EQ(KeyNameTable[7].VKey, 76);
  EXPECT_EQ(KeyNameTable[34].Name, "UP");
  // Several names of one key stand next to each other: the window lists 32 distinct names.
  int listed = 0;
  uint8_t previous = 0;
  for (const auto& key : KeyNameTable) {
    if (key.VKey != previous) ++listed;
    previous = key.VKey;
  }
  EXPECT_EQ(listed, 32);
}

// Expected outcome of one resolution: a character or a named key, plus the modifiers the
// resolution did not consume.
struct TResolveCase {
  TKeyEvent event;
  bool isChar;
  char ch;
  uint8_t named;
  uint8_t extra;
};

TEST(ResolveKeyEvent, MeaningIndependentOfLayout) {
  // A modifier that selects a table level is consumed, and any other is reported in extraMods. Key
  // 33 with Option gives '[' and no extras. Key 14 has no Option level, so it gives 'e' with
  // Option left over. Control is never consumed, and a raw character with kNoKeyCode drops Shift
  // but keeps Control.
  const TResolveCase cases[] = {
      {{0, 0, 0, false}, true, 'a', 0, 0},
      {{0, kModShift, 0, false}, true, 'A', 0, 0},
      {{33, kModOption, 0, false}, true, '[', 0, 0},
      {{33, kModShift, 0, false}, true, '\xE9', 0, 0},
      // A level the table lacks: the nearest character, Shift/Option left as modifiers.
      {{14, kModOption, 0, false}, true, 'e', 0, kModOption},
      {{33, kModShift | kModOption, 0, false}, true, '\xE9', 0, kModOption},
      {{49, kModShift, 0, false}, true, ' ', 0, kModShift},
      {{8, kModControl, 0, false}, true, 'c', 0, kModControl},
      {{8, kModControl | kModShift, 0, false}, true, 'C', 0, kModControl},
      {{76, kModShift | kModControl | kModOption, 0, false}, false, 0, 76, kModShift | kModControl | kModOption},
      {{kNoKeyCode, kModShift, '{', false}, true, '{', 0, 0},
      {{kNoKeyCode, kModShift | kModControl, '`', false}, true, '`', 0, kModControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.event.vkey) << "/" << int(c.event.mods));
    const TResolvedKey r = ResolveKeyEvent(c.event);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.isChar, c.isChar);
    EXPECT_EQ(r.ch, c.ch);
    EXPECT_EQ(r.namedVKey, c.named);
    EXPECT_EQ(r.extraMods, c.extra);
  }
  // A key with no character at that level and no name, or kNoKeyCode with no character, resolves
  // to invalid.
  EXPECT_FALSE(ResolveKeyEvent({36, 0, 0, false}).valid);
  EXPECT_FALSE(ResolveKeyEvent({kNoKeyCode, 0, 0, false}).valid);
}

// Packs four characters into a 32-bit value with the first character in the high byte.
uint32_t FourCC(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint8_t(s[3]);
}

TEST(HotKeySignature, LetterAndLastThreeDigits) {
  // The id is reduced to its last three decimal digits and zero-padded after 'K', so 12 gives
  // "K012" and 1000 gives "K000".
  EXPECT_EQ(HotKeySignature(1), FourCC("K001"));
  EXPECT_EQ(HotKeySignature(12), FourCC("K012"));
  EXPECT_EQ(HotKeySignature(999), FourCC("K999"));
  EXPECT_EQ(HotKeySignature(1000), FourCC("K000"));
}

// Sets or removes an environment variable for one test.
class TEnv {
 public:
  // The earlier value is saved first so the destructor can put it back. A null value removes the
  // variable.
  TEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~TEnv() {
    // Restores the saved value, or removes the variable when it was unset before, so no change
    // leaks into later tests.
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name passed in must outlive the object; the tests pass literals.
  const char* name_;
  std::string old_;
  // Separates "was unset" from "was set to an empty string".
  bool had_ = false;
};

// Keyboard and hot keys without their back-end: nothing is typed or grabbed, each says why once
// (message box and log line), and syntax errors are still shown.
void ExpectEachSaysOnceWhy(const std::string& says) {
  std::vector<std::string> lines;
  // Drains earlier log lines so that the count at the end covers only this call.
  TakeLogLines(lines);

  TFakeOS os;
  auto sender = CreateKeySender(os);
  EXPECT_TRUE(sender->SendKeyString("abc", true, false));
  EXPECT_TRUE(sender->SendKeyString("def", true, false));
  EXPECT_FALSE(sender->IsCapsLockOn());
  // Two sends both return true but produce a single message box, so the reason is reported once
  // per sender.
  ASSERT_EQ(os.messages.size(), 1u);
  EXPECT_NE(os.messages[0].find("Emulazione tastiera non disponibile: "), std::string::npos) << os.messages[0];
  EXPECT_NE(os.messages[0].find(says), std::string::npos) << os.messages[0];
  // Syntax errors are still shown.
  EXPECT_FALSE(sender->SendKeyString("{TAB", true, false));
  EXPECT_EQ(os.messages.back(), "No Close");

  TFakeOS hotOs;
  auto hotkeys = CreateGlobalHotkeys(hotOs);
  EXPECT_EQ(hotkeys->ConnectionFd(), -1);
  hotkeys->InstallHotKeyHandler();
  EXPECT_EQ(hotkeys->RegisterGlobalHotKey(1, 0, kHotKeyControl), nullptr);
  EXPECT_EQ(hotkeys->RegisterGlobalHotKey(2, 1, kHotKeyControl), nullptr);
  hotkeys->UnregisterGlobalHotKey(nullptr);
  hotkeys->Dispatch();
  // Two registrations, an unregister and a dispatch together produce one message, and no handle.
  ASSERT_EQ(hotOs.messages.size(), 1u);
  EXPECT_NE(hotOs.messages[0].find("Tasti rapidi dei profili non disponibili"), std::string::npos);
  EXPECT_NE(hotOs.messages[0].find(says), std::string::npos) << hotOs.messages[0];

  TakeLogLines(lines);
  int logged = 0;
  // The stem "non disponibil" matches both the keyboard and the hot-key message, so the expected
  // total is exactly 2.
  for (const auto& l : lines) logged += l.find("non disponibil") != std::string::npos;
  EXPECT_EQ(logged, 2);
}

struct TNoDisplayCase {
  const char* display;
  const char* wayland;
  const char* says;
};

// The three cases are no DISPLAY at all, a Wayland session only, and a DISPLAY that cannot be
// opened.
TEST(NoDisplay, KeyboardAndHotKeysReportOnce) {
  if (!HasDesktopBackend()) GTEST_SKIP() << "programma compilato senza X11";
  const TNoDisplayCase cases[] = {
      {nullptr, nullptr, "DISPLAY non impostato"},
      {nullptr, "wayland-0", "Wayland"},
      {":4242", nullptr, "impossibile aprire il display X11 \":4242\""},
  };
  TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // Both TEnv objects are scoped to one iteration, so each case starts from the original
    // environment.
    TEnv display("DISPLAY", c.display);
    TEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ExpectEachSaysOnceWhy(c.says);
  }
}

// Built with -DKORVANE_X11=OFF: the same, whatever the session.
TEST(NoDesktopBackend, KeyboardAndHotKeysReportOnce) {
  if (HasDesktopBackend()) GTEST_SKIP() << "programma compilato con X11";
  TempHome home;
  ExpectEachSaysOnceWhy("programma compilato senza il supporto X11");
}

}  // namespace
