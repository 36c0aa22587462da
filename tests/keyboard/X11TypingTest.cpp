// Typing into a real window on the test display, under the Italian and the US layout: the
// window must receive exactly the characters the key syntax means.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Fakes.h"
#include "RecordingWindow.h"
#include "XTestSupport.h"
#include "config/TSCfg.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "keyboard/SendKeys.h"
#include "platform/DesktopBackend.h"
#include "template/OutputTokens.h"

namespace {

struct TTypingCase {
  const char* keys;      // UTF-8, converted to 8-bit before typing
  const char* received;  // UTF-8
};

const TTypingCase kCases[] = {
    {"Mario Rossi", "Mario Rossi"},
    {"RSSMRA80A01H501U", "RSSMRA80A01H501U"},
    {"àèéìòù ç£§° À", "àèéìòù ç£§° À"},
    {"[]@#*<>|\\/\"", "[]@#*<>|\\/\""},
    {"{{}x{}}", "{x}"},
    {"{%}{(}{)}{+}{^}{~}", "%()+^~"},
    {"€`", "€`"},
    {"{TAB}{ENTER}{BACKSPACE}{DEL}{LEFT}{UP}{HOME}{END}{PGUP}{PGDN}{INS}{ESC}~",
     "<Tab><KP_Enter><BackSpace><Delete><Left><Up><Home><End><Prior><Next><Insert><Escape><KP_Enter>"},
    {"{F1}{F12}{F13}{F16}", "<F1><F12><F13><F16>"},
    {"^c^(ab)x", "<C-c><C-a><C-b>x"},
    {"{x 3}{ENTER 2}y", "XXX<KP_Enter><KP_Enter>y"},
    {"%{F5}+{TAB}", "<A-F5><ISO_Left_Tab>"},
    {"+(mario) {a}", "MARIO A"},
};

// Typed after the keys under test, by the same sender: the keys of one connection reach the window
// in order, so once the marker has arrived everything typed before it has (and anything extra
// shows up in front of it). No case types F9.
constexpr const char* kMarkerKeys = "{F9}";
constexpr const char* kMarkerRecord = "<F9>";

class X11Typing : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "serve un display X11 (DISPLAY)";
    ASSERT_TRUE(layout.Set(GetParam()));
    window = std::make_unique<TRecordingWindow>();
    ASSERT_TRUE(window->Ok());
    sender = CreateKeySender(os);
    presser = std::make_unique<TXPresser>();
    ASSERT_TRUE(presser->Ok());
  }
  void TearDown() override {
    if (presser) {
      presser->SetLock(XK_Caps_Lock, LockMask, false);
      presser->SetLock(XK_Num_Lock, presser->NumLockMask(), false);
    }
  }

  // What the window has received of everything typed since its last Clear.
  std::string Received() {
    EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
    return window->WaitForMarker(kMarkerRecord);
  }

  // Types and returns what arrived.
  std::string Type(const std::string& utf8Keys, bool wait = false) {
    window->Clear();
    EXPECT_TRUE(sender->SendKeyString(Utf8ToAnsi(utf8Keys), true, wait));
    return Received();
  }

  // A lock key pressed by the other client, and its press seen, so it is not in the next record.
  void SetLock(KeySym key, unsigned mask, bool on) {
    window->Clear();
    if (presser->LockOn(mask) == on) return;
    presser->SetLock(key, mask, on);
    window->WaitForPresses(1);
  }

  void ExpectCases() {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.keys);
      window->Clear();
      EXPECT_TRUE(sender->SendKeyString(Utf8ToAnsi(c.keys), true, false));
      EXPECT_EQ(Received(), c.received);
    }
  }

  TLayoutGuard layout;
  std::unique_ptr<TRecordingWindow> window;
  TFakeOS os;
  std::unique_ptr<TKeySender> sender;
  std::unique_ptr<TXPresser> presser;
};

TEST_P(X11Typing, TemplatesArriveExactly) {
  ExpectCases();
  EXPECT_TRUE(os.messages.empty());
}

TEST_P(X11Typing, WithNumLockOn) {
  SetLock(XK_Num_Lock, presser->NumLockMask(), true);
  ASSERT_TRUE(presser->LockOn(presser->NumLockMask()));
  ExpectCases();
}

TEST_P(X11Typing, EveryCharacterOfTheCodePage) {
  std::string text;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D || b == 0xA0 || b == 0xAD) continue;
    text += static_cast<char>(b);
  }
  window->Clear();
  EXPECT_TRUE(sender->SendKeyString(KeysFor(text), true, false));
  EXPECT_EQ(Received(), AnsiToUtf8(text));
}

TEST_P(X11Typing, CapsLockAroundTheTextKeepsTheCase) {
  SetLock(XK_Caps_Lock, LockMask, true);
  ASSERT_TRUE(sender->IsCapsLockOn());
  // What the keyboard channel does while Caps Lock is on.
  const std::string expected = "<Caps_Lock>Mario Rossi 1<Caps_Lock>";
  EXPECT_EQ(Type("{CAPSLOCK}Mario Rossi 1{CAPSLOCK}"), expected);
  EXPECT_TRUE(sender->IsCapsLockOn());
  SetLock(XK_Caps_Lock, LockMask, false);
  EXPECT_FALSE(sender->IsCapsLockOn());
}

TEST_P(X11Typing, PausesBetweenKeys) {
  const int32_t saved = KeyDelay.load();
  KeyDelay = 5;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Type("abc", true), "abc");
  KeyDelay = saved;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 7));
}

TEST_P(X11Typing, WaitsUntilTheUserReleasesModifiers) {
  // As after a hot key: Control is still down when typing starts, and let go while the sender
  // waits (up to a second) for it.
  presser->Down(XK_Control_L);
  TXPresser other;  // connected beforehand: the release is one request
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.Up(XK_Control_L);
  });
  EXPECT_EQ(Type("ab"), "ab");
  release.join();
}

TEST_P(X11Typing, SyntaxErrorsStillTypeWhatCameBefore) {
  window->Clear();
  EXPECT_FALSE(sender->SendKeyString("ab{TAB", true, false));
  EXPECT_EQ(Received(), "ab");
  EXPECT_EQ(os.messages, std::vector<std::string>{"No Close"});
}

// Option of a character is AltGr where its key has an AltGr character, else Alt: on the US
// layout "%f" reaches the accelerators as Alt+F instead of typing a plain "f".
TEST_P(X11Typing, OptionIsAltGrOrAlt) {
  struct TOptionCase {
    const char* keys;
    const char* us;
    const char* it;
  };
  const TOptionCase cases[] = {
      {"%f", "<A-f>", "<dstroke>"},
      {"+%f", "<A-F>", "ª"},
      {"%e", "<A-e>", "€"},
      {"^%f", "<C-A-f>", "<C-dstroke>"},
      {"%(fa)b", "<A-f><A-a>b", "<dstroke>æb"},
      {"%è", "[", "["},
      {"%{F5}", "<A-F5>", "<A-F5>"},
  };
  const bool us = std::string(GetParam()) == "us";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string expected = us ? c.us : c.it;
    EXPECT_EQ(Type(c.keys), expected);
  }
}

// What the keyboard channel does with "{NOME}{WAIT0}À": one piece right after the other, the
// second needing spare key codes. The window is new each time (it loads its keymap at its first
// key, just when the next piece binds) and so is the sender (the codes are bound anew).
TEST_P(X11Typing, PiecesBackToBackWithSpareCodesArriveExactly) {
  const char* pieces[] = {"Mario", "À", "Rossi ÈÌ", "Ò"};
  const std::string expected = "MarioÀRossi ÈÌÒ";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    sender.reset();
    window = std::make_unique<TRecordingWindow>();
    ASSERT_TRUE(window->Ok());
    sender = CreateKeySender(os);
    for (const char* piece : pieces) EXPECT_TRUE(sender->SendKeyString(Utf8ToAnsi(piece), true, false));
    EXPECT_EQ(Received(), expected);
  }
}

// The single angle quotation mark and the small tilde are on neither layout: they are typed
// through spare key codes, which hold them while the sender lives and are free again after.
TEST_P(X11Typing, SpareCodesAreUndoneWhenTheSenderGoes) {
  constexpr KeySym kAngle = 0x1002039, kTilde = 0x10002DC;
  auto keycodeOf = [](KeySym ks) {
    Display* probe = XOpenDisplay(nullptr);
    const KeyCode kc = XKeysymToKeycode(probe, ks);
    XCloseDisplay(probe);
    return kc;
  };
  ASSERT_EQ(keycodeOf(kAngle), 0);
  ASSERT_EQ(keycodeOf(kTilde), 0);
  window->Clear();
  EXPECT_TRUE(sender->SendKeyString("\x8B\x98", true, false));
  EXPECT_EQ(Received(), "‹˜");
  EXPECT_NE(keycodeOf(kAngle), 0);
  // Typed again with the same bindings.
  window->Clear();
  EXPECT_TRUE(sender->SendKeyString("\x98\x8B", true, false));
  EXPECT_EQ(Received(), "˜‹");
  sender.reset();
  EXPECT_EQ(keycodeOf(kAngle), 0);
  EXPECT_EQ(keycodeOf(kTilde), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Typing, ::testing::Values("it", "us"));

// Caps Lock is the locked Lock modifier, whatever the keyboard's lights say: with the options that
// give the "Caps Lock" light to the layout group or to Shift Lock, the keyboard output presses
// Caps Lock around the text only when the lock is on, and leaves every lock as it was.
TEST(X11CapsLock, IsTheLockedLockModifierNotTheLight) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "serve un display X11 (DISPLAY)";
  struct TCase {
    const char* options;
    unsigned group;  // locked layout group
    KeySym lockKey;  // pressed by the user before the card, NoSymbol for none
    unsigned lockMask;
    bool capsLock;
    const char* typed;
  };
  const TCase cases[] = {
      {"grp_led:caps", 1, NoSymbol, 0, false, "ROSSI"},
      {"grp_led:caps", 1, XK_Caps_Lock, LockMask, true, "<Caps_Lock>ROSSI<Caps_Lock>"},
      {"caps:shiftlock", 0, XK_Shift_Lock, ShiftMask, false, "ROSSI"},
  };
  TLayoutGuard layout;
  TXPresser user;
  TFakeOS os;
  ASSERT_TRUE(user.Ok());
  TCardRecord card;
  card.SetValue("COGNOME", "ROSSI");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << ", group " << c.group << (c.capsLock ? ", Caps Lock on" : ""));
    ASSERT_TRUE(layout.Set("us,it", c.options));
    user.LockGroup(c.group);
    if (c.lockKey != NoSymbol) user.SetLock(c.lockKey, c.lockMask, true);
    ASSERT_TRUE(user.IndicatorOn("Caps Lock"));
    ASSERT_EQ(user.LockOn(LockMask), c.capsLock);
    {
      TRecordingWindow window;
      ASSERT_TRUE(window.Ok());
      auto sender = CreateKeySender(os);
      EXPECT_EQ(sender->IsCapsLockOn(), c.capsLock);
      SendKeyboard(card, "{COGNOME}", TTSCfg{}, *sender, [](int) {});
      EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
      EXPECT_EQ(window.WaitForMarker(kMarkerRecord), c.typed);
    }
    EXPECT_EQ(user.LockOn(LockMask), c.capsLock);
    if (c.lockKey != NoSymbol) {
      EXPECT_TRUE(user.LockOn(c.lockMask));
      user.SetLock(c.lockKey, c.lockMask, false);
    }
    user.LockGroup(0);
  }
}

}  // namespace
