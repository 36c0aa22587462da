// The profile dialog: name cleaning, shortcut list, EditProfile's rename, shortcut and delete.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "AppDialogs.h"
#include "DialogsTestSupport.h"
#include "TempHome.h"
#include "core/Ansi.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/ModalResult.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/UShortCut.h"

namespace fs = std::filesystem;
using dlgtest::WhenModal;

namespace {

// The high byte 0x40 marks Control and the low byte is the letter's character code, as the
// shortcut table test shows for 0x4041 and Control+A.
constexpr int32_t kCtrlA = 0x4041, kCtrlB = 0x4042, kCtrlC = 0x4043, kCtrlD = 0x4044;

// Items store the code as int data. findData returns -1 when no item holds the code, which the
// tests use to show that a shortcut was removed from the list.
int IndexOfCode(QComboBox* cb, int32_t code) { return cb->findData(static_cast<int>(code)); }

// saveName trims the name, turns ".", "?", "$" and "&" into blanks and "*" and "," into "-", then
// trims again and closes with kMrOk. For example, "  a.b*c?d$e&f,g  " becomes "a b-c d e f-g". In
// the third case " & " becomes three blanks.
TEST(DlgShortCutSalva, CleansTheNameAndClosesWithOk) {
  dlgtest::MessageRecorder boxes;
  struct Case {
    const char* typed;
    const char* cleaned;
  } cases[] = {
      {"  a.b*c?d$e&f,g  ", "a b-c d e f-g"},
      {"Profilo 1", "Profilo 1"},
      {"Caff\xC3\xA8 & latte", "Caff\xC3\xA8   latte"},  // accented letters pass through
      {"fine.", "fine"},                                 // trimmed again after cleaning
  };
  // Each case uses a new dialog, so result() starts at 0 and the kMrOk seen comes from this
  // saveName call only.
  for (const Case& c : cases) {
    TDlgShortCut dlg;
    dlg.profileNameEdit->setText(QString::fromUtf8(c.typed));
    dlg.saveName();
    EXPECT_EQ(dlg.result(), kMrOk) << c.typed;
    EXPECT_EQ(dlg.profileNameEdit->text(), QString::fromUtf8(c.cleaned)) << c.typed;
  }
  // A valid name shows no message box at all.
  EXPECT_TRUE(boxes.messages.empty());
}

// A name that is empty after cleaning gets "selezionare un nome" and the field holds that empty
// text. "a/b" passes cleaning unchanged but is refused as a profile name, and the field keeps it.
// A result of 0 means the dialog was not closed.
TEST(DlgShortCutSalva, RefusesNamesThatCannotBeAProfile) {
  struct Case {
    const char* typed;
    const char* message;
    const char* fieldAfter;
  } cases[] = {
      {"", "selezionare un nome", ""},      {"    ", "selezionare un nome", ""},
      {" ... ", "selezionare un nome", ""},  // only characters that cleaning turns into blanks
      {"$?&", "selezionare un nome", ""},   {"a/b", "Nome profilo non valido: \"a/b\"", "a/b"},
  };
  for (const Case& c : cases) {
    dlgtest::MessageRecorder boxes;
    TDlgShortCut dlg;
    dlg.profileNameEdit->setText(QString::fromUtf8(c.typed));
    dlg.saveName();
    EXPECT_EQ(dlg.result(), 0) << c.typed;  // still open
    ASSERT_EQ(boxes.messages.size(), 1u) << c.typed;
    EXPECT_EQ(boxes.messages[0], c.message);
    EXPECT_EQ(dlg.profileNameEdit->text(), QString::fromUtf8(c.fieldAfter));
  }
}

TEST(DlgShortCutLayout, ControlsByNameAndTexts) {
  TDlgShortCut dlg;
  EXPECT_EQ(dlg.windowTitle(), QString("Dati Profilo"));
  EXPECT_EQ(dlg.size(), QSize(334, 203));
  auto* salva = dlg.findChild<QPushButton*>("saveButton");
  ASSERT_NE(salva, nullptr);
  EXPECT_EQ(salva->text(), QString("Salva"));
  EXPECT_TRUE(salva->isDefault());
  EXPECT_EQ(dlg.findChild<QPushButton*>("cancelButton")->text(), QString("Annulla"));
  EXPECT_EQ(dlg.findChild<QPushButton*>("deleteButton")->text(), QString("Elimina"));
  EXPECT_NE(dlg.findChild<QLineEdit*>("profileNameEdit"), nullptr);
  EXPECT_NE(dlg.findChild<QComboBox*>("shortcutCombo"), nullptr);
}

// The fixture stores three profiles: Uno with Control+A, which is also the default; Due with
// Control+B; and Tre with none. AskOkCancel is replaced so each question is recorded and answered
// with `answer`. TearDown puts the real dialogs back.
class ProfileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDialogForms();
    TAppDialogs::AskOkCancel = [this](const QString& q) {
      questions.push_back(q);
      return answer;
    };
    // Saving through mgr writes the profile files and the list to the temporary home. OnDisk then
    // reloads them with a second manager, so the tests see what was written, not mgr's memory.
    mgr.SaveProfile("Uno", kCtrlA, {"{CODIFSCALE}"});
    mgr.SaveProfile("Due", kCtrlB, {"{NOME}"});
    mgr.SaveProfile("Tre", 0, {"{COGNOME}"});
    mgr.Cfg.defaultprofile = "Uno";
  }
  void TearDown() override { TAppDialogs::Reset(); }

  fs::path ProfileFile(const std::string& name) const { return home.dataFolder() / "Profili" / (name + ".pfx"); }
  TProfileList OnDisk() {
    TTSManager other;
    other.LoadProfiles();
    return other.profiles;
  }
  // Answers the dialog: the name typed, the shortcut chosen, then the button pressed.
  void Answer(const char* name, int32_t code, QPushButton* TDlgShortCut::*button) {
    // The values are captured by copy because the body runs later, inside EditProfile's modal
    // loop. A null name leaves the field as EditProfile filled it, and a negative code leaves the
    // list's selection alone.
    WhenModal(DlgShortCut, [name, code, button] {
      if (name) DlgShortCut->profileNameEdit->setText(QString::fromUtf8(name));
      // A code that is not in the list gives index -1, and setCurrentIndex(-1) leaves nothing
      // selected.
      if (code >= 0) DlgShortCut->shortcutCombo->setCurrentIndex(IndexOfCode(DlgShortCut->shortcutCombo, code));
      (DlgShortCut->*button)->click();
    });
  }

  TempHome home;
  dlgtest::MessageRecorder boxes;
  TTSManager mgr;
  std::vector<QString> questions;
  TAnswer answer = TAnswer::Ok;
};

TEST_F(ProfileDialogTest, OtherProfilesShortcutsAreNotOffered) {
  DlgShortCut->profileNameEdit->setText("Quattro");
  FillShortCutList(DlgShortCut->shortcutCombo);
  DlgShortCut->RemoveShortCuts(mgr.profiles);
  // The 53 entries lose Control+A and Control+B, which belong to other profiles, leaving 51.
  EXPECT_EQ(DlgShortCut->shortcutCombo->count(), 51);
  EXPECT_LT(IndexOfCode(DlgShortCut->shortcutCombo, kCtrlA), 0);
  EXPECT_LT(IndexOfCode(DlgShortCut->shortcutCombo, kCtrlB), 0);
  // A profile without a shortcut of its own selects index 0, the entry whose code is 0.
  EXPECT_EQ(DlgShortCut->shortcutCombo->currentIndex(), 0);
  EXPECT_EQ(DlgShortCut->SelectedShortCut(), 0);

  // The profile holding Control+B (named in another letter case) keeps and selects it.
  DlgShortCut->profileNameEdit->setText(" due ");
  // " due " matches Due despite the blanks and letter case, so Control+B stays in the list (52
  // entries) and is selected.
  FillShortCutList(DlgShortCut->shortcutCombo);
  DlgShortCut->RemoveShortCuts(mgr.profiles);
  EXPECT_EQ(DlgShortCut->shortcutCombo->count(), 52);
  EXPECT_LT(IndexOfCode(DlgShortCut->shortcutCombo, kCtrlA), 0);
  EXPECT_EQ(DlgShortCut->SelectedShortCut(), kCtrlB);

  // An empty name hides "Elimina"; a name never shows it again.
  DlgShortCut->deleteButton->setVisible(true);
  DlgShortCut->profileNameEdit->clear();
  DlgShortCut->RemoveShortCuts(mgr.profiles);
  EXPECT_TRUE(DlgShortCut->deleteButton->isHidden());
}

TEST_F(ProfileDialogTest, RenameWithNewShortcutMovesTemplateAndDefault) {
  std::string name = "Uno";
  // The typed name is cleaned to "Nuovo nome" before the rename.
  Answer("  Nuovo.nome ", kCtrlC, &TDlgShortCut::saveButton);
  ASSERT_TRUE(EditProfile(name, mgr));
  EXPECT_EQ(name, "Nuovo nome");
  EXPECT_EQ(mgr.Cfg.defaultprofile, "Nuovo nome");
  EXPECT_FALSE(fs::exists(ProfileFile("Uno")));
  // 12 is the length of "{CODIFSCALE}", so this checks that the template moved to the new file.
  EXPECT_EQ(ReadFileBytes(ProfileFile("Nuovo nome")).substr(0, 12), "{CODIFSCALE}");
  TProfileList disk = OnDisk();
  ASSERT_EQ(disk.Count(), 3);
  // The renamed profile keeps its first place in the list, with the new shortcut.
  EXPECT_EQ(disk.Name(0), "Nuovo nome");
  EXPECT_EQ(disk.Shortcut(0), kCtrlC);
  EXPECT_EQ(disk.Name(1), "Due");
}

TEST_F(ProfileDialogTest, TheDialogOffersTheProfilesOwnShortcutSelected) {
  std::string name = "Due";
  int32_t selected = -1;
  bool eliminaVisible = false;
  WhenModal(DlgShortCut, [&] {
    selected = DlgShortCut->SelectedShortCut();
    eliminaVisible = DlgShortCut->deleteButton->isVisible();
    DlgShortCut->cancelButton->click();
  });
  EXPECT_FALSE(EditProfile(name, mgr));
  EXPECT_EQ(selected, kCtrlB);
  EXPECT_TRUE(eliminaVisible);
}

// A rename that changes only letter case returns the typed spelling in name. The file, the list
// entry and the default keep the old spelling, and only the shortcut changes.
TEST_F(ProfileDialogTest, LetterCaseOnlyRenameKeepsTheOldCaseButStoresTheShortcut) {
  std::string name = "Uno";
  Answer("UNO", kCtrlD, &TDlgShortCut::saveButton);
  ASSERT_TRUE(EditProfile(name, mgr));
  EXPECT_EQ(name, "UNO");
  EXPECT_EQ(mgr.Cfg.defaultprofile, "Uno");
  EXPECT_TRUE(fs::exists(ProfileFile("Uno")));
  TProfileList disk = OnDisk();
  EXPECT_EQ(disk.Name(0), "Uno");
  EXPECT_EQ(disk.Shortcut(0), kCtrlD);
}

// The question names the profile as it was before the edit, not the "Altro nome" typed into the
// field. Because Uno was the default, the default is cleared, and the other profiles keep their
// order.
TEST_F(ProfileDialogTest, DeleteAsksWithTheNameBeforeEditingAndClearsTheDefault) {
  std::string name = "Uno";
  Answer("Altro nome", -1, &TDlgShortCut::deleteButton);
  ASSERT_TRUE(EditProfile(name, mgr));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], QString("Eliminare il profilo Uno?"));
  EXPECT_EQ(name, "Uno");
  EXPECT_EQ(mgr.Cfg.defaultprofile, "");
  EXPECT_FALSE(fs::exists(ProfileFile("Uno")));
  TProfileList disk = OnDisk();
  ASSERT_EQ(disk.Count(), 2);
  EXPECT_EQ(disk.Name(0), "Due");
  EXPECT_EQ(disk.Name(1), "Tre");
}

TEST_F(ProfileDialogTest, CancelledDeleteAndAnnullaChangeNothing) {
  // A byte snapshot of the list file shows that neither refusal wrote anything.
  const std::string before = ReadFileBytes(home.dataFolder() / "profiles.pcf");
  answer = TAnswer::Cancel;
  std::string name = "Due";
  // Answering Cancel to the delete question makes EditProfile return false after asking once.
  // Annulla below returns false without asking.
  Answer(nullptr, -1, &TDlgShortCut::deleteButton);
  EXPECT_FALSE(EditProfile(name, mgr));
  EXPECT_EQ(questions.size(), 1u);

  Answer("Cambiato", kCtrlC, &TDlgShortCut::cancelButton);
  EXPECT_FALSE(EditProfile(name, mgr));

  EXPECT_EQ(name, "Due");
  EXPECT_EQ(mgr.profiles.Count(), 3);
  EXPECT_EQ(mgr.Cfg.defaultprofile, "Uno");
  EXPECT_TRUE(fs::exists(ProfileFile("Due")));
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "profiles.pcf"), before);
}

TEST_F(ProfileDialogTest, RenameOntoAnotherProfileIsRefusedAndTheDialogReturns) {
  std::string name = "Uno";
  int shows = 0;
  // The inner WhenModal is set up before the save click, so it catches the dialog that EditProfile
  // shows again after refusing "tre", which clashes with Tre despite the letter case.
  WhenModal(DlgShortCut, [&] {
    ++shows;
    DlgShortCut->profileNameEdit->setText("tre");
    DlgShortCut->saveButton->click();
    // Refused: the dialog opens again for another try, which is cancelled.
    WhenModal(DlgShortCut, [&] {
      ++shows;
      DlgShortCut->cancelButton->click();
    });
  });
  EXPECT_FALSE(EditProfile(name, mgr));
  EXPECT_EQ(shows, 2);
  ASSERT_EQ(boxes.messages.size(), 1u);
  // The expected text goes through Utf8ToAnsi because the message box receives 8-bit text.
  EXPECT_EQ(boxes.messages[0], Utf8ToAnsi("il profilo tre esiste già!"));
  EXPECT_EQ(name, "Uno");
  EXPECT_NE(ReadFileBytes(ProfileFile("Tre")).find("{COGNOME}"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(ProfileFile("Uno")).substr(0, 12), "{CODIFSCALE}");
  EXPECT_EQ(OnDisk().Count(), 3);
}

// A name that is not in the list has nothing to delete, so Elimina is hidden, and with no shortcut
// of its own the list selects its first entry.
TEST_F(ProfileDialogTest, ANameOutsideTheListHidesEliminaAndSelectsNessuno) {
  std::string name = "Senza lista";
  bool eliminaHidden = false;
  int selectedIndex = -1;
  WhenModal(DlgShortCut, [&] {
    eliminaHidden = DlgShortCut->deleteButton->isHidden();
    selectedIndex = DlgShortCut->shortcutCombo->currentIndex();
    DlgShortCut->cancelButton->click();
  });
  EXPECT_FALSE(EditProfile(name, mgr));
  EXPECT_TRUE(eliminaHidden);
  EXPECT_EQ(selectedIndex, 0);
}

// AskProfileNameAndShortCut does not refill the name field: it still shows "Due" from before.
// Elimina is hidden, and the trimmed name is returned with the chosen code. 0xC05A is the last
// entry, Control+Option+Z.
TEST_F(ProfileDialogTest, SaveAsKeepsTheLastNameAndGivesNameAndCode) {
  DlgShortCut->profileNameEdit->setText("Due");
  std::string name;
  int32_t code = -1;
  bool eliminaHidden = false;
  WhenModal(DlgShortCut, [&] {
    eliminaHidden = DlgShortCut->deleteButton->isHidden();
    DlgShortCut->profileNameEdit->setText(" Cinque ");
    DlgShortCut->shortcutCombo->setCurrentIndex(IndexOfCode(DlgShortCut->shortcutCombo, 0xC05A));
    DlgShortCut->saveButton->click();
  });
  ASSERT_TRUE(AskProfileNameAndShortCut(mgr.profiles, name, code));
  EXPECT_TRUE(eliminaHidden);
  EXPECT_EQ(name, "Cinque");
  EXPECT_EQ(code, 0xC05A);
  // The name field stays as this use left it for the next one.
  EXPECT_EQ(DlgShortCut->profileNameEdit->text(), QString("Cinque"));
}

}  // namespace
