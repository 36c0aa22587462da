// The keyboard output on the test display, with the real key poster: a keyboard template whose
// file held characters the program's code page lacks types nothing of the card (it used to reach
// the window with '?' for them, and Enter after); one that converts whole arrives exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Fakes.h"
#include "LogLines.h"
#include "RecordingWindow.h"
#include "TempHome.h"
#include "XTestSupport.h"
#include "core/CardRecord.h"
#include "core/TSManager.h"
#include "keyboard/KeySender.h"
#include "platform/DesktopBackend.h"

namespace fs = std::filesystem;

TEST(X11KeyboardOutput, TemplateWithCharactersTheProgramCannotKeepTypesNothing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "serve un display X11 (DISPLAY)";
  TLayoutGuard layout;
  ASSERT_TRUE(layout.Set("it"));
  TempHome home;
  const fs::path folder = home.dataFolder() / "Profili";
  fs::create_directories(folder);
  WriteFileBytes(folder / "Mano.pfx",
                 "{COGNOME} \u03A9\u03BC\u03AD\u03B3\u03B1 \u041C\u043E\u0441\u043A\u0432\u0430 "
                 "\u6771\u4EAC \u0100\u0112\u0141\u0150{ENTER}\n");
  WriteFileBytes(folder / "Pulito.pfx", "{COGNOME} Forl\u00EC \u20AC?{ENTER}\n");

  TRecordingWindow window;
  ASSERT_TRUE(window.Ok());
  TFakeOS os;
  std::shared_ptr<TKeySender> sender = CreateKeySender(os);
  TTSManager m;
  m.SetKeySender(sender);
  m.Cfg.sendemutas = true;
  TCardRecord card;
  card.SetValue("COGNOME", "ROSSI");

  struct Case {
    const char* profile;
    const char* received;  // UTF-8
    size_t lines;
  } cases[] = {
      {"Mano", "", 1},
      {"Pulito", "ROSSI Forl\u00EC \u20AC?<KP_Enter>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    std::vector<std::string> lines;
    m.LoadProfilo(c.profile, lines);
    window.Clear();
    TakeLogMessages();
    m.DispatchCard(card);
    // F9, typed after the card, shows that everything the card typed has arrived.
    ASSERT_TRUE(sender->SendKeyString("{F9}", true, false));
    EXPECT_EQ(window.WaitForMarker("<F9>"), c.received);
    const std::vector<std::string> logged = TakeLogMessages();
    ASSERT_EQ(logged.size(), c.lines);
    if (c.lines > 0) {
      EXPECT_EQ(logged[0].rfind("Emulazione tastiera non eseguita: il modello contiene caratteri", 0), 0u) << logged[0];
    }
  }
}
