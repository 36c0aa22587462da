// System-wide hot keys on the test display: presses from another client through XTest.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "Fakes.h"
#include "XTestSupport.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeyTables.h"
#include "platform/DesktopBackend.h"

namespace {

uint32_t KeyOf(char letter) {
  bool shift, option;
  return CharToKeyCode(letter, shift, option);
}

uint32_t NamedKey(std::string_view name) {
  for (const TSendKey& k : KeyNameTable)
    if (k.Name == name) return k.VKey;
  return 0;
}

// Control+F9, a combination no test uses: pressed after the keys under test, its arrival tells
// that everything those keys caused has arrived too.
constexpr uint32_t kMarkerId = 99;
const std::vector<KeySym> kMarkerKeys = {XK_Control_L, XK_F9};

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "serve un display X11 (DISPLAY)";
    hotkeys = CreateGlobalHotkeys(os);
    ASSERT_GE(hotkeys->ConnectionFd(), 0);
    hotkeys->OnGlobalHotKey = [this](uint32_t id) { ids.push_back(id); };
    ASSERT_TRUE(presser.Ok());
    ASSERT_NE(hotkeys->RegisterGlobalHotKey(kMarkerId, NamedKey("F9"), kHotKeyControl), nullptr);
  }
  void TearDown() override {
    if (presser.Ok()) {
      presser.SetLock(XK_Num_Lock, presser.NumLockMask(), false);
      presser.SetLock(XK_Caps_Lock, LockMask, false);
    }
  }

  // What the program's event loop does: dispatch whenever the connection is readable, here until
  // `done` holds (bounded: false when it never does).
  bool DispatchUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd fd{hotkeys->ConnectionFd(), POLLIN, 0};
      poll(&fd, 1, 10);
      hotkeys->Dispatch();
    }
    return true;
  }

  // The hot keys the keys pressed so far have called, in order. The marker is pressed after them
  // and the presses are taken once it has arrived: the server delivers the events of presses
  // made one after the other in that order.
  std::vector<uint32_t> PressesSoFar() {
    presser.Chord(kMarkerKeys);
    const bool marked = DispatchUntil([this] { return !ids.empty() && ids.back() == kMarkerId; });
    EXPECT_TRUE(marked) << "the marker press never arrived";
    std::vector<uint32_t> out = ids;
    ids.clear();
    if (marked) out.pop_back();
    return out;
  }

  TFakeOS os;
  std::unique_ptr<TGlobalHotkeys> hotkeys;
  std::vector<uint32_t> ids;
  TXPresser presser;
};

TEST_F(X11Hotkeys, EachPressReachesTheCallbackOnce) {
  hotkeys->InstallHotKeyHandler();
  EventHotKeyRef a = hotkeys->RegisterGlobalHotKey(1, KeyOf('A'), kHotKeyControl);
  EventHotKeyRef p = hotkeys->RegisterGlobalHotKey(2, KeyOf('P'), kHotKeyControl | kHotKeyOption);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(os.messages.empty());

  presser.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{1});
  presser.Chord({XK_Control_L, XK_Alt_L, XK_p});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{2});
  // Other combinations of the same letters are not ours.
  presser.Chord({XK_Control_L, XK_Alt_L, XK_a});
  presser.Chord({XK_Control_L, XK_p});
  presser.Chord({XK_a});
  EXPECT_TRUE(PressesSoFar().empty());

  hotkeys->UnregisterGlobalHotKey(a);
  presser.Chord({XK_Control_L, XK_a});
  EXPECT_TRUE(PressesSoFar().empty());
  presser.Chord({XK_Control_L, XK_Alt_L, XK_p});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{2});
  hotkeys->UnregisterGlobalHotKey(p);
  hotkeys->UnregisterGlobalHotKey(nullptr);
}

TEST_F(X11Hotkeys, LocksDoNotDisableThem) {
  hotkeys->InstallHotKeyHandler();
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(3, KeyOf('A'), kHotKeyControl), nullptr);
  presser.SetLock(XK_Num_Lock, presser.NumLockMask(), true);
  ASSERT_TRUE(presser.LockOn(presser.NumLockMask()));
  presser.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{3});
  presser.SetLock(XK_Caps_Lock, LockMask, true);
  presser.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{3});
  presser.SetLock(XK_Num_Lock, presser.NumLockMask(), false);
  presser.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{3});
}

TEST_F(X11Hotkeys, HoldingTheKeyIsOnePress) {
  hotkeys->InstallHotKeyHandler();
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(4, KeyOf('A'), kHotKeyControl), nullptr);
  presser.Down(XK_Control_L);
  presser.Down(XK_a);
  presser.Down(XK_a);  // what the server's auto-repeat sends
  presser.Down(XK_a);
  presser.Up(XK_a);
  presser.Up(XK_Control_L);
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{4});
}

TEST_F(X11Hotkeys, PressesBeforeTheHandlerAreDropped) {
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(5, KeyOf('A'), kHotKeyControl), nullptr);
  presser.Chord({XK_Control_L, XK_a});
  // Registering waits for the server's answer on the hot keys' own connection, and the events of
  // the press came before it: this dispatch takes them, with no handler yet.
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(6, KeyOf('B'), kHotKeyControl), nullptr);
  hotkeys->Dispatch();
  EXPECT_TRUE(ids.empty());
  hotkeys->InstallHotKeyHandler();
  hotkeys->InstallHotKeyHandler();  // a second call adds nothing
  presser.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{5});
}

TEST_F(X11Hotkeys, CombinationOfAnotherProgramIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode b = XKeysymToKeycode(other, XK_b);
  XGrabKey(other, b, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  EXPECT_EQ(hotkeys->RegisterGlobalHotKey(6, KeyOf('B'), kHotKeyControl), nullptr);
  EXPECT_EQ(os.messages, std::vector<std::string>{"Error registering global hotkey event"});
  XCloseDisplay(other);

  // Once the other program is gone the combination is free, and nothing of ours was left over.
  hotkeys->InstallHotKeyHandler();
  EXPECT_NE(hotkeys->RegisterGlobalHotKey(6, KeyOf('B'), kHotKeyControl), nullptr);
  presser.Chord({XK_Control_L, XK_b});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{6});
}

TEST_F(X11Hotkeys, SecondProgramInstanceCannotTakeTheSameKey) {
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(7, KeyOf('A'), kHotKeyControl | kHotKeyOption), nullptr);
  TFakeOS otherOs;
  auto second = CreateGlobalHotkeys(otherOs);
  EXPECT_EQ(second->RegisterGlobalHotKey(1, KeyOf('A'), kHotKeyControl | kHotKeyOption), nullptr);
  EXPECT_EQ(otherOs.messages.size(), 1u);
}

TEST_F(X11Hotkeys, KeyCodeWithoutKeyIsAnError) {
  EXPECT_EQ(hotkeys->RegisterGlobalHotKey(1, 200, kHotKeyControl), nullptr);
  EXPECT_EQ(os.messages, std::vector<std::string>{"Error registering global hotkey event"});
}

TEST_F(X11Hotkeys, FollowsTheLetterToItsNewKey) {
  TLayoutGuard layout;
  ASSERT_TRUE(layout.Set("us"));
  hotkeys->InstallHotKeyHandler();
  ASSERT_NE(hotkeys->RegisterGlobalHotKey(8, KeyOf('A'), kHotKeyControl), nullptr);
  // On the French layout the A is where the Q was: the hot key follows it once the layout's
  // notice has been dispatched.
  ASSERT_TRUE(layout.Set("fr"));
  ASSERT_TRUE(DispatchUntil([] { return KeyGrabbed(XK_a, ControlMask); }));
  TXPresser fresh;
  fresh.Chord({XK_Control_L, XK_a});
  EXPECT_EQ(PressesSoFar(), std::vector<uint32_t>{8});
}

}  // namespace
