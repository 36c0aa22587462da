// Typing into an application that reads its keys late. Characters the layout lacks travel on spare
// key codes, and the application reads the character of a key from the keymap of the moment it
// gets to the key: whatever it does, each character arrives as asked, or the typing says it
// failed (false, one line in the log) and what arrived is the text's beginning. Never another
// character with success.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Fakes.h"
#include "LogLines.h"
#include "RecordingWindow.h"
#include "XTestSupport.h"
#include "config/TSCfg.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "keyboard/SendKeys.h"
#include "platform/DesktopBackend.h"
#include "platform/x11/KeysymUnicode.h"
#include "template/OutputTokens.h"

namespace {

// F9 is on every layout: typed after the text, it shows that everything before it has arrived.
constexpr const char* kMarkerKeys = "{F9}";
constexpr const char* kMarkerRecord = "<F9>";
constexpr const char* kLinePrefix = "Emulazione tastiera";

struct TOutcome {
  bool ok = false;
  std::string received;  // UTF-8
  std::vector<std::string> lines;
};

const char* PingName(TPing ping) {
  switch (ping) {
    case TPing::kAnswers:
      return "answers pings";
    case TPing::kNotListed:
      return "no pings";
    case TPing::kIgnores:
      return "ignores pings";
  }
  return "?";
}

class SlowTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "serve un display X11 (DISPLAY)";
    // The US layout lacks every letter beyond ASCII.
    ASSERT_TRUE(layout.Set("us"));
    spare = SpareKeyCodes();
    lacking = CharactersTheKeymapLacks();
    ASSERT_GT(spare, 2);
    ASSERT_GE(static_cast<int>(lacking.size()), 2 * spare) << "the test needs twice as many missing characters";
    TakeLogMessages();
  }

  // Types `text` (8-bit) into `window`, then the marker, and returns what arrived.
  TOutcome Type(TRecordingWindow& window, TKeySender& sender, const std::string& text) {
    TOutcome out;
    window.Clear();
    out.ok = sender.SendKeyString(KeysFor(text), true, false);
    EXPECT_TRUE(sender.SendKeyString(kMarkerKeys, true, false));
    out.received = window.WaitForMarker(kMarkerRecord);
    out.lines = TakeLogMessages();
    return out;
  }

  // The exact text with success; otherwise its beginning and one line saying why.
  static void ExpectNoWrongLetter(const TOutcome& out, const std::string& text) {
    const std::string expected = AnsiToUtf8(text);
    if (out.ok) {
      EXPECT_EQ(out.received, expected);
      EXPECT_TRUE(out.lines.empty());
    } else {
      EXPECT_TRUE(expected.starts_with(out.received)) << out.received;
      ASSERT_EQ(out.lines.size(), 1u);
      EXPECT_TRUE(out.lines[0].starts_with(kLinePrefix)) << out.lines[0];
    }
  }

  // More distinct characters the keymap lacks than it has spare codes, among ordinary ones.
  std::string Overflowing() const { return "Nicol\xF2 " + lacking + " ROSSI MARIO 1980"; }

  TLayoutGuard layout;
  TFakeOS os;
  int spare = 0;
  std::string lacking;
};

TEST_F(SlowTarget, StallAtTheFirstKey) {
  struct TCase {
    int stallMs;
    TPing ping;
    bool overflowing;
    bool succeeds;
    bool answerAsQt = false;
  };
  // An application that answers a ping has read the keys before it: codes are given other
  // characters after its answer. One that does not take part gets only what fits in the codes
  // the keymap leaves free, and nothing of a text that needs more.
  const TCase cases[] = {
      {0, TPing::kAnswers, false, true},      {0, TPing::kAnswers, true, true},
      {0, TPing::kAnswers, true, true, true}, {0, TPing::kNotListed, false, true},
      {0, TPing::kNotListed, true, false},    {300, TPing::kAnswers, false, true},
      {300, TPing::kAnswers, true, true},     {300, TPing::kNotListed, false, true},
      {300, TPing::kNotListed, true, false},  {1000, TPing::kAnswers, false, true},
      {1000, TPing::kAnswers, true, true},    {1000, TPing::kAnswers, true, true, true},
      {1000, TPing::kNotListed, false, true}, {1000, TPing::kNotListed, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stall " << c.stallMs << " ms, " << PingName(c.ping)
                                    << (c.answerAsQt ? " as Qt" : "")
                                    << (c.overflowing ? ", more characters than codes" : ""));
    // The window before the sender: the sender undoes its codes when it goes, once the window
    // has read them.
    TRecordingWindow window({c.stallMs, c.ping, c.answerAsQt});
    ASSERT_TRUE(window.Ok());
    auto sender = CreateKeySender(os);
    const std::string text = c.overflowing ? Overflowing() : "Mario " + lacking.substr(0, 3) + " Rossi";
    const TOutcome out = Type(window, *sender, text);
    ExpectNoWrongLetter(out, text);
    EXPECT_EQ(out.ok, c.succeeds);
    // Refused before anything was typed.
    if (!c.succeeds) {
      EXPECT_EQ(out.received, "");
    }
  }
}

// An application that takes part in the protocol but does not answer (it hangs): the keys that
// fit go, the typing stops where a code would have to change, once the bounded wait is over.
TEST_F(SlowTarget, HungApplicationStopsTheTypingAfterABoundedWait) {
  TRecordingWindow window({0, TPing::kIgnores});
  ASSERT_TRUE(window.Ok());
  auto sender = CreateKeySender(os);
  const std::string text = Overflowing();
  const TOutcome out = Type(window, *sender, text);
  ExpectNoWrongLetter(out, text);
  EXPECT_FALSE(out.ok);
  EXPECT_GE(Utf8Length(out.received), static_cast<size_t>(spare));
}

// The keyboard output over the real key poster: a piece of the card that could not be typed as
// meant ends the card. Nothing after it arrives (no ENTER submits the half-filled form), Caps Lock
// is as the user had it, and the log has one line, whether the typing was refused before its
// first key or stopped halfway, when the keys were sent.
TEST_F(SlowTarget, PieceThatCouldNotBeTypedEndsTheCard) {
  struct TCase {
    TPing ping;
    bool capsLock;
  };
  // A hung application gets the keys that fit in the free codes, then the typing stops; one that
  // cannot be asked gets nothing.
  const TCase cases[] = {
      {TPing::kIgnores, false},
      {TPing::kIgnores, true},
      {TPing::kNotListed, false},
      {TPing::kNotListed, true},
  };
  TXPresser user;
  ASSERT_TRUE(user.Ok());
  TCardRecord card;
  card.SetValue("COGNOME", "ROSSI");
  card.SetValue("NOME", "MARIO");
  const std::string first = "ROSSI|" + lacking;
  const std::string templ = "{COGNOME}|" + lacking + "{WAIT1}|{NOME}{ENTER}";
  // One sender, as in the program: each window is closed before the next, and its codes are free
  // again.
  auto sender = CreateKeySender(os);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << PingName(c.ping) << (c.capsLock ? ", Caps Lock on" : ""));
    // Pressed before the window is there, so that the press is not in its record.
    user.SetLock(XK_Caps_Lock, LockMask, c.capsLock);
    ASSERT_EQ(user.LockOn(LockMask), c.capsLock);
    TRecordingWindow window({0, c.ping});
    ASSERT_TRUE(window.Ok());
    std::vector<int> sleeps;
    SendKeyboard(card, templ, TTSCfg{}, *sender, [&](int seconds) { sleeps.push_back(seconds); });
    EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
    std::string received = window.WaitForMarker(kMarkerRecord);
    const std::vector<std::string> lines = TakeLogMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kLinePrefix)) << lines[0];
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(user.LockOn(LockMask), c.capsLock);
    // The text goes in Caps Lock presses while the lock is on; one that pressed it at the start
    // presses it back.
    const std::string caps = "<Caps_Lock>";
    if (c.capsLock && !received.empty()) {
      EXPECT_TRUE(received.starts_with(caps) && received.ends_with(caps)) << received;
      received = received.substr(caps.size(), received.size() - 2 * caps.size());
    }
    if (c.ping == TPing::kNotListed) {
      EXPECT_EQ(received, "");
    } else {
      EXPECT_TRUE(received.starts_with("ROSSI|") && AnsiToUtf8(first).starts_with(received)) << received;
      EXPECT_LT(Utf8Length(received), Utf8Length(AnsiToUtf8(first)));
    }
    user.SetLock(XK_Caps_Lock, LockMask, false);
  }
}

// Two typings in a row, each filling every spare code with other characters: the second takes
// the codes of the first only once the window has read it.
TEST_F(SlowTarget, TwoTypingsWhoseMissingCharactersDiffer) {
  struct TCase {
    int stallMs;
    TPing ping;
    bool secondSucceeds;
  };
  const TCase cases[] = {
      {0, TPing::kAnswers, true},
      {1000, TPing::kAnswers, true},
      {0, TPing::kNotListed, false},
      {1000, TPing::kNotListed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "stall " << c.stallMs << " ms, " << PingName(c.ping));
    TRecordingWindow window({c.stallMs, c.ping});
    ASSERT_TRUE(window.Ok());
    auto sender = CreateKeySender(os);
    const std::string first = lacking.substr(0, spare);
    const std::string second = lacking.substr(spare, spare);
    window.Clear();
    EXPECT_TRUE(sender->SendKeyString(KeysFor(first), true, false));
    const bool ok = sender->SendKeyString(KeysFor(second), true, false);
    EXPECT_EQ(ok, c.secondSucceeds);
    EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
    const std::string received = window.WaitForMarker(kMarkerRecord);
    EXPECT_EQ(received, AnsiToUtf8(ok ? first + second : first));
    EXPECT_EQ(TakeLogMessages().size(), ok ? 0u : 1u);
  }
}

// Two applications: one that cannot answer (it does not take part, or it hangs) got characters on
// spare codes, then one that answers gets more missing characters than the free codes hold. Its
// text arrives exactly, on the free codes and on codes it read itself, and the first application is
// never asked, so no typing into the second waits on it; its own characters are still there.
TEST_F(SlowTarget, AnApplicationThatCannotAnswerHoldsUpNoOther) {
  for (TPing ping : {TPing::kNotListed, TPing::kIgnores}) {
    SCOPED_TRACE(PingName(ping));
    TRecordingWindow silent({0, ping});
    ASSERT_TRUE(silent.Ok());
    auto sender = CreateKeySender(os);
    const size_t half = spare / 2;
    const std::string own = lacking.substr(0, half);
    TOutcome out = Type(silent, *sender, own);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.received, AnsiToUtf8(own));

    TRecordingWindow answering;  // takes the focus
    ASSERT_TRUE(answering.Ok());
    const std::string texts[] = {lacking.substr(half, spare), lacking.substr(half + spare)};
    for (const std::string& text : texts) {
      out = Type(answering, *sender, text);
      EXPECT_TRUE(out.ok);
      EXPECT_EQ(out.received, AnsiToUtf8(text));
      EXPECT_EQ(out.lines, std::vector<std::string>{});
    }
    EXPECT_EQ(silent.Pings(), 0u);

    TXPresser user;
    user.Focus(silent.Id());
    out = Type(silent, *sender, own);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.received, AnsiToUtf8(own));
    EXPECT_EQ(silent.Pings(), 0u);
  }
}

// When every code a typing needs is read by an application that cannot answer, the typing fails
// and its line names that application (its title, else its class), not the one in front. One that
// hangs is asked again at the next typing (waited for only briefly now, as the benchmark shows), and
// once closed it holds no code.
TEST_F(SlowTarget, TheLineNamesTheApplicationThatCouldNotAnswer) {
  struct TCase {
    TPing ping;
    const char* title;
    const char* named;
  };
  const TCase cases[] = {
      {TPing::kNotListed, "Cartella clinica", "Cartella clinica"},
      {TPing::kNotListed, "", "RecordingWindow"},
      {TPing::kIgnores, "Cartella clinica", "Cartella clinica"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << PingName(c.ping) << ", " << c.named);
    auto silent = std::make_unique<TRecordingWindow>(TWindowBehaviour{0, c.ping, false, c.title});
    ASSERT_TRUE(silent->Ok());
    auto sender = CreateKeySender(os);
    const std::string all = lacking.substr(0, spare);
    EXPECT_EQ(Type(*silent, *sender, all).received, AnsiToUtf8(all));

    TRecordingWindow answering({0, TPing::kAnswers, false, "Modulo"});
    ASSERT_TRUE(answering.Ok());
    for (int round = 0; round < (c.ping == TPing::kIgnores ? 2 : 1); ++round) {
      const TOutcome out = Type(answering, *sender, lacking.substr(spare + round, 1));
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.received, "");
      ASSERT_EQ(out.lines.size(), 1u);
      EXPECT_NE(out.lines[0].find(std::string("\"") + c.named + "\""), std::string::npos) << out.lines[0];
      EXPECT_EQ(out.lines[0].find("Modulo"), std::string::npos) << out.lines[0];
    }
    if (c.ping == TPing::kIgnores) {
      EXPECT_EQ(silent->Pings(), 2u);
    }

    silent.reset();
    const std::string fresh = lacking.substr(spare, spare);
    const TOutcome out = Type(answering, *sender, fresh);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.received, AnsiToUtf8(fresh));
  }
}

// The characters of a typing get their codes together, before its keys, with one change of the
// keymap; a later typing of the same characters finds them there, and a new character takes the
// code used least recently.
TEST_F(SlowTarget, CodesAreBoundTogetherAndReused) {
  TRecordingWindow window;
  ASSERT_TRUE(window.Ok());
  auto sender = CreateKeySender(os);
  auto keycodeOf = [](char c) {
    Display* probe = XOpenDisplay(nullptr);
    KeyCode kc = 0;
    for (KeySym ks : KeysymsForUnicode(AnsiCharToUnicode(c))) {
      if (!kc) kc = XKeysymToKeycode(probe, ks);
    }
    XCloseDisplay(probe);
    return kc;
  };
  // The window loads its keymap at its first key and hears of changes from then on.
  EXPECT_EQ(Type(window, *sender, "a").received, "a");

  const std::string one = lacking.substr(0, 1);
  size_t notices = window.MappingNotices();
  EXPECT_EQ(Type(window, *sender, one).received, AnsiToUtf8(one));
  const size_t perChange = window.MappingNotices() - notices;
  EXPECT_GT(perChange, 0u);

  // Five at once, typed with a pause after every key: still one change.
  const std::string five = lacking.substr(1, 5);
  notices = window.MappingNotices();
  window.Clear();
  EXPECT_TRUE(sender->SendKeyString(KeysFor(five), true, true));
  EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
  EXPECT_EQ(window.WaitForMarker(kMarkerRecord), AnsiToUtf8(five));
  EXPECT_EQ(window.MappingNotices() - notices, perChange);
  // Typed again: no change at all.
  notices = window.MappingNotices();
  EXPECT_EQ(Type(window, *sender, five).received, AnsiToUtf8(five));
  EXPECT_EQ(window.MappingNotices(), notices);

  // Every other spare code filled, then "five" used again: "one" has been used least recently,
  // so the next new character takes its code.
  const KeyCode oneCode = keycodeOf(one[0]);
  ASSERT_NE(oneCode, 0);
  const std::string rest = lacking.substr(6, spare - 6);
  EXPECT_EQ(Type(window, *sender, rest).received, AnsiToUtf8(rest));
  EXPECT_EQ(Type(window, *sender, five).received, AnsiToUtf8(five));
  const std::string fresh = lacking.substr(spare, 1);
  const TOutcome out = Type(window, *sender, fresh);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.received, AnsiToUtf8(fresh));
  EXPECT_EQ(keycodeOf(fresh[0]), oneCode);
  EXPECT_EQ(keycodeOf(one[0]), 0);
  for (char c : five) EXPECT_NE(keycodeOf(c), 0) << c;
}

// The user gives another window the focus while the typing waits for the first one to read its
// keys: the rest would go to the other window, so the typing stops there.
TEST_F(SlowTarget, FocusMovedWhileWaiting) {
  TRecordingWindow other;
  TRecordingWindow window({3000, TPing::kAnswers});  // takes the focus
  ASSERT_TRUE(other.Ok() && window.Ok());
  TXPresser user;
  ASSERT_TRUE(user.Ok());
  auto sender = CreateKeySender(os);
  std::thread click([&] {
    if (window.WaitForFirstKey()) user.Focus(other.Id());
  });
  const std::string text = Overflowing();
  window.Clear();
  const bool ok = sender->SendKeyString(KeysFor(text), true, false);
  click.join();
  EXPECT_FALSE(ok);
  const std::vector<std::string> lines = TakeLogMessages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("finestra in primo piano"), std::string::npos) << lines[0];
  // Nothing reached the other window; the first got the text's beginning.
  EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
  EXPECT_EQ(other.WaitForMarker(kMarkerRecord), "");
  user.Focus(window.Id());
  EXPECT_TRUE(sender->SendKeyString(kMarkerKeys, true, false));
  const std::string received = window.WaitForMarker(kMarkerRecord);
  EXPECT_FALSE(received.empty());
  EXPECT_TRUE(AnsiToUtf8(text).starts_with(received)) << received;
}

// Under a window manager the keys go to the window inside its frame, and that window is asked.
TEST_F(SlowTarget, UnderAWindowManager) {
  TWindowManager wm;
  if (!wm.Ok()) GTEST_SKIP() << "openbox non disponibile";
  TRecordingWindow window({300, TPing::kAnswers});
  ASSERT_TRUE(window.Ok());
  ASSERT_TRUE(wm.WaitManaged(window.Id()));
  auto sender = CreateKeySender(os);
  const std::string text = Overflowing();
  const TOutcome out = Type(window, *sender, text);
  EXPECT_TRUE(out.ok);
  ExpectNoWrongLetter(out, text);
  EXPECT_GT(window.Pongs(), 0u);
}

}  // namespace
