// The localisation frame: the language manager's rules and Translate without a manager.
#include <gtest/gtest.h>

#include <stdexcept>

#include "dialogs/uLocalize.h"

namespace {

// Index 0 is English and gets a "[en]" prefix, so the tests can see which manager and language did
// the translating.
class TwoLanguages : public TCustomLocalizeManager {
 public:
  TwoLanguages() { fCampiLang = {"English", "Italiano"}; }
  std::string TranslateText(const std::string& text) override { return GetUserLanguage() == 0 ? "[en]" + text : text; }
};

class EmptyManager : public TCustomLocalizeManager {
 public:
  // Fills no language names, which shows what the base class provides by itself.
  std::string TranslateText(const std::string& text) override { return text; }
};

TEST(Localize, TranslateWithoutManagerLeavesTheText) {
  // Translate reads the global LocalizeManager, which must be null when this test starts.
  ASSERT_EQ(LocalizeManager, nullptr);
  EXPECT_EQ(Translate(std::string("Salva")), "Salva");
  EXPECT_EQ(Translate(QString::fromUtf8("Proprietà")), QString::fromUtf8("Proprietà"));
}

TEST(Localize, TranslateGoesThroughTheCurrentManager) {
  TwoLanguages m;
  LocalizeManager = &m;
  EXPECT_EQ(Translate(std::string("Salva")), "[en]Salva");
  m.SetUserLanguage(1);
  EXPECT_EQ(Translate(QString("Salva")), QString("Salva"));
  // Reset so that later tests again find no manager.
  LocalizeManager = nullptr;
}

TEST(Localize, LanguageIndexRules) {
  TwoLanguages m;
  EXPECT_EQ(m.UserLanguage(), 0);
  EXPECT_EQ(m.NumLanguage(), 2);
  // The date pattern follows the language index: index 0 gives month first and index 1 gives day
  // first.
  EXPECT_EQ(m.DateFormatPattern(), "mm/dd/yyyy");
  m.SetLanguageByName("Italiano");
  EXPECT_EQ(m.UserLanguage(), 1);
  EXPECT_EQ(m.DateFormatPattern(), "dd/mm/yyyy");
  EXPECT_EQ(m.GetCampiLang(0), "English");
  EXPECT_TRUE(m.LanguageExists("English"));
  // Language names match case-sensitively.
  EXPECT_FALSE(m.LanguageExists("english"));

  // Both -1 and NumLanguage() lie out of range and throw std::out_of_range with this message.
  for (int bad : {-1, 2}) {
    try {
      m.SetUserLanguage(bad);
      ADD_FAILURE() << bad;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Language code out of range");
    }
  }
  EXPECT_THROW(m.SetLanguageByName("Deutsch"), std::out_of_range);
  EXPECT_EQ(m.UserLanguage(), 1);  // unchanged by the refused values

  EmptyManager none;  // the class itself fills no names: no language can be chosen
  EXPECT_EQ(none.NumLanguage(), 0);
  EXPECT_THROW(none.SetUserLanguage(0), std::out_of_range);
}

TEST(Localize, ControlCaptionIsItsText) {
  TLocalizedControl c;
  c.SetCaption("Nome profilo");
  EXPECT_EQ(c.text(), QString("Nome profilo"));
  c.setText("Altro");
  EXPECT_EQ(c.GetCaption(), QString("Altro"));
  // The "Caption" property maps onto the control's text, and setProperty reports success.
  EXPECT_TRUE(c.setProperty("Caption", QString("Via proprietà")));
  EXPECT_EQ(c.text(), QString("Via proprietà"));
}

}  // namespace
