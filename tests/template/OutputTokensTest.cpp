#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TemplateTestSupport.h"
#include "config/TSCfg.h"
#include "keyboard/KeySender.h"
#include "template/OutputTokens.h"
#include "template/TemplateExpander.h"

namespace {

TEST(ConvertDataTokens, Table) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"A{9}B{13}{10}", "A\tB\r\n"},
      {"{09}", "\t"},
      {"{ 9 }", "\t"},
      {"{$09}", "\t"},
      {"{0x09}", "\t"},
      {"{x09}", "\t"},
      {"{+9}", "\t"},
      {"{0}", std::string(1, '\0')},
      {"{255}", "\xFF"},
      {"{$FF}", "\xFF"},
      {"{256}", ""},
      {"{-5}", ""},
      {"{99999}", ""},
      {"{-1}", "-1"},
      {"{ -1 }", " -1 "},              // kept untrimmed
      {"{9999999999}", "9999999999"},  // too large to be a number: text
      {"{WAIT5}", ""},
      {"{WAITING}", ""},
      {"{wait5}", "wait5"},
      {"{ENTER}", "ENTER"},
      {"{TAB}", "TAB"},
      {"{}}", "}"},
      {"{}", ""},
      {"{{}", ""},
      {"x{{}}", "x}"},
      {"a{b{c}d", "abcd"},
      {"abc{def", "abc"},
      {"a}b", "a}b"},
      {"", ""},
      {"CF={CODFISCALE}{13}{10}", "CF=CODFISCALE\r\n"},
      {"\xE0{233}", "\xE0\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertDataTokens(c.text), c.expected) << c.text;
}

// Records what the keyboard channel does, in order: pieces typed and pauses taken.
class RecordingKeySender : public TKeySender {
 public:
  std::vector<std::string> events;
  bool capsLock = false;
  bool SendKeyString(const std::string& keys, bool unused, bool wait) override {
    events.push_back("send:" + keys + (wait ? " [pausa]" : "") + (unused ? "" : " [!]"));
    return true;
  }
  bool IsCapsLockOn() override { return capsLock; }
};

struct KeyboardRun {
  RecordingKeySender sender;
  TTSCfg cfg;
  std::vector<std::string>& Run(const std::string& templ, const TCardRecord& rec) {
    SendKeyboard(rec, templ, cfg, sender,
                 [this](int seconds) { sender.events.push_back("sleep:" + std::to_string(seconds)); });
    return sender.events;
  }
};

using Events = std::vector<std::string>;

TEST(SendKeyboard, SplitsAtPausesAndSleeps) {
  const TCardRecord rec = MakeRecord({{"NOME", "MARIO"}, {"COGNOME", "ROSSI"}});
  struct Case {
    const char* templ;
    Events expected;
  };
  const Case cases[] = {
      {"{NOME}{TAB}{WAIT2}{COGNOME}{ENTER}", {"send:MARIO{TAB}", "sleep:2", "send:ROSSI{ENTER}"}},
      {"{WAIT3}{NOME}", {"sleep:3", "send:MARIO"}},
      {"{NOME}{WAIT3}", {"send:MARIO", "sleep:3"}},
      {"{WAITX}ab", {"send:ab"}},
      {"{WAIT10}ab", {"sleep:1", "send:}ab"}},
      {"{WAIT}ab", {"send:b"}},
      {"a{WAIT1}{WAIT2}b", {"send:a", "sleep:1", "sleep:2", "send:b"}},
      {"ab{WAIT", {"send:ab"}},
      {"L`Aquila", {"send:L'Aquila"}},
      {"  \t{NOME}  ", {"send:MARIO"}},  // the stored template is trimmed first
      {"", {}},
      {"   ", {}},
      {"{wait1}x", {"send:{wait1}x"}},  // only the capital form pauses
  };
  for (const auto& c : cases) {
    KeyboardRun run;
    EXPECT_EQ(run.Run(c.templ, rec), c.expected) << c.templ;
  }
}

TEST(SendKeyboard, CapsLockWrapsTheWholeText) {
  const TCardRecord rec = MakeRecord({{"NOME", "MARIO"}, {"COGNOME", "ROSSI"}});
  KeyboardRun run;
  run.sender.capsLock = true;
  EXPECT_EQ(run.Run("{NOME}{WAIT1}{COGNOME}", rec),
            (Events{"send:{CAPSLOCK}MARIO", "sleep:1", "send:ROSSI{CAPSLOCK}"}));
}

TEST(SendKeyboard, PerKeyPauseAndLowercaseComeFromTheConfiguration) {
  const TCardRecord rec = MakeRecord({{"NOME", "MARIO"}});
  KeyboardRun run;
  run.cfg.pausechar = true;
  run.cfg.klowercase = true;
  EXPECT_EQ(run.Run("{NOME}{WAIT1}{NOME}", rec), (Events{"send:Mario [pausa]", "sleep:1", "send:Mario [pausa]"}));
}

TEST(SendKeyboard, ExpanderErrorSendsNothing) {
  KeyboardRun run;
  EXPECT_THROW(run.Run("ab{WAIT1}{UP(x", TCardRecord{}), ETemplateError);
  EXPECT_TRUE(run.sender.events.empty());
}

TEST(SendKeyboard, KeySyntaxErrorInOnePieceLeavesTheOthers) {
  class FailingFirst : public RecordingKeySender {
   public:
    bool SendKeyString(const std::string& keys, bool unused, bool wait) override {
      RecordingKeySender::SendKeyString(keys, unused, wait);
      return events.size() > 1;
    }
  } sender;
  SendKeyboard(TCardRecord{}, "{BAD{WAIT0}ok", TTSCfg{}, sender, [](int) {});
  EXPECT_EQ(sender.events, (Events{"send:{BAD", "send:ok"}));
}

// Keys that could not be typed as meant (a slow application, the focus moved) end the card: the
// later pieces, an ENTER that would submit a half-filled form among them, are not sent; Caps Lock
// is left as the user had it: pressed back when the typing pressed it at the start, not pressed
// when the failing piece sent none of its keys.
TEST(SendKeyboard, PieceThatCouldNotBeTypedEndsTheCard) {
  // Fails at "ROSSI", having typed what came before it, or none of its piece; each Caps Lock
  // typed changes the lock as on a real keyboard.
  class FailingPiece : public RecordingKeySender {
   public:
    bool failed = false;
    bool failsWhole = false;
    bool SendKeyString(const std::string& keys, bool unused, bool wait) override {
      RecordingKeySender::SendKeyString(keys, unused, wait);
      const size_t stop = keys.find("ROSSI");
      failed = stop != std::string::npos;
      const std::string typed = failed && failsWhole ? "" : keys.substr(0, stop);
      for (size_t p = typed.find("{CAPSLOCK}"); p != std::string::npos; p = typed.find("{CAPSLOCK}", p + 1))
        capsLock = !capsLock;
      return !failed;
    }
    bool LastTypingFailed() const override { return failed; }
  };
  const TCardRecord rec = MakeRecord({{"NOME", "MARIO"}, {"COGNOME", "ROSSI"}});
  struct Case {
    bool capsLock;
    bool failsWhole;
    const char* templ;
    Events expected;
  };
  const Case cases[] = {
      {false,
       false,
       "{NOME}{TAB}{WAIT1}{COGNOME}{WAIT2}{ENTER}",
       {"send:MARIO{TAB} [pausa]", "sleep:1", "send:ROSSI [pausa]"}},
      {true,
       false,
       "{NOME}{TAB}{WAIT1}{COGNOME}{WAIT2}{ENTER}",
       {"send:{CAPSLOCK}MARIO{TAB} [pausa]", "sleep:1", "send:ROSSI [pausa]", "send:{CAPSLOCK} [pausa]"}},
      // The first piece sent nothing, its Caps Lock included: the lock is as it was.
      {true, true, "{COGNOME}{WAIT1}{NOME}{ENTER}", {"send:{CAPSLOCK}ROSSI [pausa]"}},
  };
  for (const auto& c : cases) {
    FailingPiece sender;
    sender.capsLock = c.capsLock;
    sender.failsWhole = c.failsWhole;
    TTSCfg cfg;
    cfg.pausechar = true;
    SendKeyboard(rec, c.templ, cfg, sender,
                 [&](int seconds) { sender.events.push_back("sleep:" + std::to_string(seconds)); });
    EXPECT_EQ(sender.events, c.expected) << c.templ << (c.capsLock ? ", Caps Lock" : "");
    EXPECT_EQ(sender.capsLock, c.capsLock);
  }
}

}  // namespace
