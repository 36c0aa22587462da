// The key syntax and the order of key events, without a display.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "core/Ansi.h"
#include "keyboard/SendKeys.h"

namespace {

struct TCase {
  const char* text;
  const char* keys;  // what the poster receives
  bool result = true;
  std::vector<std::string> messages = {};
};

class SendKeysTest : public ::testing::Test {
 protected:
  TFakeOS os;
  TRecordingPoster poster;
  TSendKeys sender{poster, os};
};

TEST_F(SendKeysTest, EmptyTextPostsNothing) {
  EXPECT_FALSE(sender.SendKeyString("", true, false));
  EXPECT_TRUE(poster.log.empty());
}

TEST_F(SendKeysTest, KeyOrderTable) {
  const std::vector<TCase> cases = {
      {"abc", "0 11 8"},
      {"+abc", "0S 11 8"},
      {"+(abc)d", "0S 11S 8S 2"},
      {"^((ab)c)", "0C 11C 8"},
      {"+)a", "0"},
      {"^c", "8C"},
      {"%e", "14O"},
      {"~", "76"},
      {"+^~", "76SC"},
      {"{ENTER 3}", "76 76 76"},
      {"{enter}", "76"},
      {"^{TAB 0}a", "0"},
      {"{TAB -2}a", "0"},
      {"{TAB +2}", "48 48"},
      {"{a}", "0S"},
      {"{F1 x}", "122"},
      {"{ENTER  2}", "76 76"},
      {"[@#*", "33O 41O 39O 30S"},
      {"A", "0S"},
      {"1!", "18 18S"},
      {"{{}", "'{'S"},
      {"%^{{}x", "'{'SCO 7"},
      {"{{xb", "'{'S 11"},
      {"{}}", "'}'S"},
      {"{abc}}d", "'}'S 2"},
      {"+{XYZ}a", "0S", true, {"Invalid Key Name: XYZ"}},
      {"{xyz}b", "11", true, {"Invalid Key Name: XYZ"}},
      {"{}a", "0", true, {"Invalid Key Name: "}},
      {"ab{ENTER", "0 11", false, {"No Close"}},
      {"{", "", false, {"No Close"}},
      // Characters without a key travel as themselves.
      {"`", "'`'"},
      {"{~}", "'~'"},
      {"+`", "'`'S"},
      {"{TAB}{BKSP}{DEL}{PGUP}{PGDN}{NUMLOCK}", "48 51 117 116 121 71"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFakeOS caseOs;
    TRecordingPoster casePoster;
    TSendKeys caseSender(casePoster, caseOs);
    EXPECT_EQ(caseSender.SendKeyString(c.text, true, false), c.result);
    EXPECT_EQ(casePoster.Keys(), c.keys);
    EXPECT_EQ(caseOs.messages, c.messages);
    EXPECT_FALSE(casePoster.unpaired);
  }
}

TEST_F(SendKeysTest, AccentedLettersUseTheItalianTable) {
  EXPECT_TRUE(sender.SendKeyString(Utf8ToAnsi("{é}àò°§£ç"), true, false));
  EXPECT_EQ(poster.Keys(), "33S 39 41 39S 42S 20S 41S");
}

TEST_F(SendKeysTest, BytesWithoutKeyAreTypedAsThemselves) {
  // The euro sign (0x80) and the code page's other letters have no key in the table.
  EXPECT_TRUE(sender.SendKeyString("\x80\xC0", true, false));
  EXPECT_EQ(poster.Keys(), "'\x80' '\xC0'");
}

TEST_F(SendKeysTest, RepeatCountIsLimitedTo16Bits) {
  EXPECT_TRUE(sender.SendKeyString("{TAB 99999999999}", true, false));
  EXPECT_EQ(poster.events.size(), 2u * 65535);
}

TEST_F(SendKeysTest, MessageBoxComesWithNothingHeld) {
  EXPECT_TRUE(sender.SendKeyString("a{XYZ}b", true, false));
  const std::vector<std::string> expected = {"begin", "0", "end", "begin", "11", "end"};
  EXPECT_EQ(poster.log, expected);
}

TEST_F(SendKeysTest, NoCloseStopsTyping) {
  EXPECT_FALSE(sender.SendKeyString("a{TAB", true, false));
  const std::vector<std::string> expected = {"begin", "0", "end", "begin", "end"};
  EXPECT_EQ(poster.log, expected);
}

TEST_F(SendKeysTest, WaitPausesAfterEveryKey) {
  const int32_t saved = KeyDelay.load();
  KeyDelay = 15;
  EXPECT_TRUE(sender.SendKeyString("ab", true, true));
  KeyDelay = saved;
  // 2 ms between key-down and key-up, KeyDelay after the key-up.
  EXPECT_EQ(poster.pauses, (std::vector<int>{2, 15, 2, 15}));
}

TEST_F(SendKeysTest, WithoutWaitNothingPauses) {
  const int32_t saved = KeyDelay.load();
  KeyDelay = 1000;
  EXPECT_TRUE(sender.SendKeyString("abcdef", true, false));
  KeyDelay = saved;
  EXPECT_TRUE(poster.pauses.empty());
}

// A piece the poster could not type as meant makes the text fail, and nothing after it is typed:
// it would follow a gap. LastTypingFailed tells it apart from a syntax error, whichever end of a
// typing found it: the one at the end of the text, or the one before a message box.
TEST_F(SendKeysTest, KeysThatCouldNotBeTypedFailTheText) {
  EXPECT_FALSE(sender.SendKeyString("a{TAB", true, false));
  EXPECT_FALSE(sender.LastTypingFailed());
  poster.failing = true;
  EXPECT_FALSE(sender.SendKeyString("c{TAB", true, false));
  EXPECT_TRUE(sender.LastTypingFailed());
  os.messages.clear();
  poster.log.clear();

  EXPECT_FALSE(sender.SendKeyString("ab", true, false));
  EXPECT_TRUE(sender.LastTypingFailed());
  EXPECT_EQ(poster.Keys(), "0 11");

  TRecordingPoster boxPoster;
  boxPoster.failing = true;
  TSendKeys boxSender(boxPoster, os);
  EXPECT_FALSE(boxSender.SendKeyString("a{XYZ}b{TAB}", true, false));
  // The box still says what was wrong; the keys after it are not posted.
  EXPECT_EQ(os.messages, std::vector<std::string>{"Invalid Key Name: XYZ"});
  EXPECT_EQ(boxPoster.log, (std::vector<std::string>{"begin", "0", "end", "begin", "end"}));
  EXPECT_TRUE(boxSender.LastTypingFailed());

  // The next text is typed afresh.
  poster.failing = false;
  EXPECT_TRUE(sender.SendKeyString("c", true, false));
  EXPECT_FALSE(sender.LastTypingFailed());
}

TEST_F(SendKeysTest, KeyDelayStartsAt15) { EXPECT_EQ(KeyDelay.load(), 15); }

TEST_F(SendKeysTest, CapsLockComesFromThePoster) {
  EXPECT_FALSE(sender.IsCapsLockOn());
  poster.capsLock = true;
  EXPECT_TRUE(sender.IsCapsLockOn());
}

TEST_F(SendKeysTest, KeyNameToCode) {
  EXPECT_EQ(sender.KeyNameToCode("ENTER"), 76);
  EXPECT_EQ(sender.KeyNameToCode("ESCAPE"), 53);
  EXPECT_EQ(sender.KeyNameToCode("enter"), kInvalidKeyWord);
  EXPECT_EQ(os.messages, std::vector<std::string>{"Invalid Key Name: enter"});
}

}  // namespace
