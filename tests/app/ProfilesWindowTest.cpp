// The window's profile commands with the real profile dialogs answered through their modal loop,
// the profile hot keys, and backup, restore, help and About.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <sstream>

#include "AppDialogs.h"
#include "BackupFileDialogs.h"
#include "FakeXdgOpen.h"
#include "KorvaneApplication.h"
#include "WindowFixture.h"
#include "badge/BRU53BadgeReader.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/WebLinks.h"
#include "dialogs/uAbout.h"
#include "dialogs/uFrmProfili.h"
#include "log/UTSLog.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

constexpr int32_t kCtrl = 0x4000;

std::string Text(const QPlainTextEdit* m) { return m->toPlainText().toStdString(); }

TTSCfg SavedConfig() {
  TTSCfg cfg;
  TTSConfigStore(TTS_LinuxInterface::DataPath()).LoadConfig(cfg);
  return cfg;
}

TProfileList SavedProfiles() {
  TProfileList pl;
  TTSConfigStore(TTS_LinuxInterface::DataPath()).LoadProfiles(pl);
  return pl;
}

// Fills the profile dialog once it is up and presses "Salva"; `seen` gets what it offered.
struct DialogAnswer {
  std::string name;
  int32_t code = 0;
  std::vector<int32_t> offered;
  std::string nameShown;
  bool eliminaVisible = true;
  bool cancel = false;
  bool shown = false;
};

void AnswerProfileDialog(DialogAnswer& a) {
  CreateDialogForms();
  WhenModal(DlgShortCut, [&a] {
    a.shown = true;
    a.nameShown = DlgShortCut->profileNameEdit->text().toStdString();
    a.eliminaVisible = DlgShortCut->deleteButton->isVisible();
    for (int i = 0; i < DlgShortCut->shortcutCombo->count(); ++i)
      a.offered.push_back(DlgShortCut->shortcutCombo->itemData(i).toInt());
    if (a.cancel) {
      DlgShortCut->cancelButton->click();
      return;
    }
    DlgShortCut->profileNameEdit->setText(QString::fromStdString(a.name));
    int idx = DlgShortCut->shortcutCombo->findData(static_cast<int>(a.code));
    DlgShortCut->shortcutCombo->setCurrentIndex(idx);
    DlgShortCut->saveButton->click();
  });
}

DialogAnswer Answer(const std::string& name, int32_t code) {
  DialogAnswer a;
  a.name = name;
  a.code = code;
  return a;
}

bool Offers(const DialogAnswer& a, int32_t code) {
  return std::find(a.offered.begin(), a.offered.end(), code) != a.offered.end();
}

class Profiles : public WindowTest {
 protected:
  // Profiles on disk before the window starts; the first is the default.
  // `edit` changes the configuration file further.
  void StartWith(const std::vector<std::pair<std::string, int32_t>>& profiles,
                 const std::function<void(TTSCfg&)>& edit = {}) {
    TTSConfigStore store(TTS_LinuxInterface::DataPath());
    TProfileList pl;
    for (const auto& [name, code] : profiles) store.SaveProfile(pl, name, code, {"testo di " + name});
    WriteConfig([&](TTSCfg& c) {
      if (!profiles.empty()) c.defaultprofile = profiles.front().first;
      if (edit) edit(c);
    });
    Start();
    m = w->Manager();
    ASSERT_TRUE(w->EditsEnabled());
  }
  QAction* Item(const char* name) {
    auto* a = w->MainMenu()->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  TTSManager* m = nullptr;
};

TEST_F(Profiles, WithNoProfilesSaveCreatesDefault) {
  StartWith({});
  EXPECT_EQ(w->ProfileName(), "");
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("{CODFISCALE}\n{ENTER}");
  w->saveProfileAction->trigger();
  EXPECT_EQ(w->ProfileName(), "default");
  TProfileList pl = SavedProfiles();
  ASSERT_EQ(pl.Count(), 1);
  EXPECT_EQ(pl.Name(0), "default");
  EXPECT_EQ(pl.Shortcut(0), 0);
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "default.pfx").find("{CODFISCALE}"), 0u);
  EXPECT_EQ(m->stringtokeyb, "{CODFISCALE}{ENTER}");
  EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(Profiles, NewThenSaveAsksTheNameAndRegistersTheHotKey) {
  StartWith({{"Uno", kCtrl | 'U'}});
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_TRUE(w->defaultProfileAction->isChecked());

  Item("newProfileAction")->trigger();  // "Nuovo"
  EXPECT_EQ(w->ProfileName(), "");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "");
  EXPECT_FALSE(w->defaultProfileAction->isChecked());
  EXPECT_EQ(m->stringtokeyb, "testo di Uno");  // follows the editor only at the next save

  w->keyboardTab()->keyboardTemplateEdit->setPlainText("nuovo");
  DialogAnswer a = Answer("Due", kCtrl | 'D');
  AnswerProfileDialog(a);
  hk.registered.clear();
  w->saveProfileAction->trigger();
  ASSERT_TRUE(a.shown);
  EXPECT_FALSE(a.eliminaVisible);
  EXPECT_FALSE(Offers(a, kCtrl | 'U'));  // Uno's shortcut is taken
  EXPECT_TRUE(Offers(a, kCtrl | 'D'));
  EXPECT_EQ(w->ProfileName(), "Due");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "nuovo");
  TProfileList pl = SavedProfiles();
  ASSERT_EQ(pl.Count(), 2);
  EXPECT_EQ(pl.Shortcut(1), kCtrl | 'D');
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(w->defaultProfileAction->isChecked());  // "Uno" stays the default
}

TEST_F(Profiles, SaveAsUnderAnExistingNameAsksBeforeOverwriting) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", 0}});
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("sovrascritto");

  boxes.answer = TAnswer::Cancel;
  DialogAnswer a = Answer("Due", kCtrl | 'X');
  AnswerProfileDialog(a);
  w->saveProfileAsAction->trigger();
  ASSERT_TRUE(a.shown);
  ASSERT_EQ(boxes.questions.size(), 1u);
  EXPECT_EQ(boxes.questions[0], QString::fromUtf8("il profilo Due esiste già! Vuoi Sovrascriverlo?"));
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "Due.pfx").rfind("testo di Due", 0), 0u);
  EXPECT_EQ(SavedProfiles().Shortcut(1), 0);

  // The name field keeps the last use's text.
  boxes.answer = TAnswer::Ok;
  DialogAnswer b = Answer("Due", kCtrl | 'X');
  AnswerProfileDialog(b);
  w->saveProfileAsAction->trigger();
  EXPECT_EQ(b.nameShown, "Due");
  EXPECT_EQ(w->ProfileName(), "Due");
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "Due.pfx").find("sovrascritto"), 0u);
  EXPECT_EQ(SavedProfiles().Shortcut(1), kCtrl | 'X');
  EXPECT_EQ(SavedProfiles().Count(), 2);

  // Cancelling the dialog changes nothing.
  DialogAnswer c;
  c.cancel = true;
  AnswerProfileDialog(c);
  w->saveProfileAsAction->trigger();
  EXPECT_TRUE(c.shown);
  EXPECT_EQ(SavedProfiles().Count(), 2);
}

TEST_F(Profiles, PropertiesWithoutACurrentProfileIsSaveAs) {
  StartWith({{"Uno", 0}});
  Item("newProfileAction")->trigger();
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("x");
  DialogAnswer a = Answer("Nuovo profilo", 0);
  AnswerProfileDialog(a);
  Item("profilePropertiesAction")->trigger();
  ASSERT_TRUE(a.shown);
  EXPECT_FALSE(a.eliminaVisible);
  EXPECT_EQ(w->ProfileName(), "Nuovo profilo");
  EXPECT_EQ(SavedProfiles().IndexOf("Nuovo profilo"), 1);
}

TEST_F(Profiles, PropertiesRenamesTheDefaultProfile) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", kCtrl | 'D'}});
  DialogAnswer a = Answer("Primo", kCtrl | 'P');
  AnswerProfileDialog(a);
  hk.registered.clear();
  Item("profilePropertiesAction")->trigger();
  ASSERT_TRUE(a.shown);
  EXPECT_EQ(a.nameShown, "Uno");
  EXPECT_TRUE(a.eliminaVisible);
  EXPECT_TRUE(Offers(a, kCtrl | 'U'));
  EXPECT_FALSE(Offers(a, kCtrl | 'D'));
  EXPECT_EQ(w->ProfileName(), "Primo");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Uno");
  EXPECT_EQ(m->Cfg.defaultprofile, "Primo");
  EXPECT_EQ(SavedConfig().defaultprofile, "Primo");  // written by the window, not the dialog
  EXPECT_TRUE(w->defaultProfileAction->isChecked());
  TProfileList pl = SavedProfiles();
  EXPECT_EQ(pl.Name(0), "Primo");
  EXPECT_EQ(pl.Shortcut(0), kCtrl | 'P');
  EXPECT_TRUE(fs::exists(home.dataFolder() / "Profili" / "Primo.pfx"));
  EXPECT_FALSE(fs::exists(home.dataFolder() / "Profili" / "Uno.pfx"));
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{1, 2}));
}

TEST_F(Profiles, DeletingTheCurrentProfileKeepsItsNameAndTextUntilTheNextSave) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", kCtrl | 'D'}, {"Tre", kCtrl | 'T'}});
  boxes.answer = TAnswer::Ok;
  CreateDialogForms();
  WhenModal(DlgShortCut, [] { DlgShortCut->deleteButton->click(); });
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("testo a video");
  Item("profilePropertiesAction")->trigger();
  ASSERT_EQ(boxes.questions.size(), 1u);
  EXPECT_EQ(boxes.questions[0], "Eliminare il profilo Uno?");
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo a video");
  EXPECT_EQ(SavedProfiles().IndexOf("Uno"), -1);
  EXPECT_EQ(SavedConfig().defaultprofile, "");

  // The hot keys follow the new positions: Due is 1, Tre is 2.
  auto* fake = static_cast<FakeHotkeys*>(w->Hotkeys());
  fake->Press(2);
  EXPECT_EQ(w->ProfileName(), "Tre");
  fake->Press(3);
  EXPECT_EQ(w->ProfileName(), "Tre");
  fake->Press(1);
  EXPECT_EQ(w->ProfileName(), "Due");

  // The next "Salva" of the deleted profile stores it again, without shortcut.
  w->SwitchToProfile("Uno");  // no file any more: the editor keeps its text
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Due");
  w->saveProfileAction->trigger();
  TProfileList pl = SavedProfiles();
  ASSERT_EQ(pl.IndexOf("Uno"), 2);
  EXPECT_EQ(pl.Shortcut(2), 0);
}

// The keyboard template with characters the program's code page lacks: "Salva", "Salva con nome"
// and the Yes of the profile question show the box that names them and save nothing; the editor
// keeps the text, still unsaved.
TEST_F(Profiles, SavesOfTheKeyboardTemplateRefuseCharactersTheProgramCannotKeep) {
  StartWith({{"Uno", kCtrl | 'U'}});
  const fs::path pfx = home.dataFolder() / "Profili" / "Uno.pfx";
  const std::string file = ReadFileBytes(pfx);
  const QString typed = QString::fromUtf8("{COGNOME} \u03A9\u03BC\u03A9{ENTER}");
  w->keyboardTab()->keyboardTemplateEdit->setPlainText(typed);
  DialogAnswer a = Answer("Due", 0);
  AnswerProfileDialog(a);
  boxes.answer = TAnswer::Yes;
  const std::function<void()> saves[] = {
      [this] { w->saveProfileAction->trigger(); }, [this] { w->saveProfileAsAction->trigger(); },
      [this] { Item("newProfileAction")->trigger(); },                // "Salvare le modifiche al profilo?" Yes
      [this] { static_cast<FakeHotkeys*>(w->Hotkeys())->Press(1); },  // the same question
  };
  for (const auto& save : saves) {
    boxes.errors.clear();
    save();
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_TRUE(boxes.errors[0].contains(QString::fromUtf8("\nEmulazione tastiera: \u03A9 \u03BC\n")))
        << boxes.errors[0].toStdString();
    EXPECT_FALSE(a.shown);  // refused before the name is asked for
    EXPECT_EQ(w->keyboardTab()->keyboardTemplateEdit->toPlainText(), typed);
    EXPECT_EQ(w->ProfileName(), "Uno");
    EXPECT_FALSE(w->ProfileSaved());
    EXPECT_EQ(ReadFileBytes(pfx), file);
    EXPECT_EQ(SavedProfiles().Count(), 1);
  }
  EXPECT_EQ(m->stringtokeyb, "testo di Uno");
}

// Where the keyboard template follows an editor that holds such characters without a save
// ("Proprietà"), or comes from a profile file written by hand, the keyboard output types nothing
// of the card and says so; the editor keeps the characters it holds.
TEST_F(Profiles, KeyboardTemplateThatLostCharactersIsNotTyped) {
  StartWith({{"Uno", 0}, {"Mano", 0}});
  WriteFileBytes(home.dataFolder() / "Profili" / "Mano.pfx", "{COGNOME} \xC5\x81\xC3\xB3\x64\xC5\xBA\n");  // Łódź
  m->Cfg.sendemutas = true;
  TCardRecord card;
  card.SetValue("COGNOME", "ROSSI");
  auto refusals = [this] {
    const std::string log = Log(), line = "Emulazione tastiera non eseguita: il modello contiene caratteri";
    size_t n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  };
  auto typed = [&] {
    keys->typed.clear();
    const size_t before = refusals();
    m->DispatchCard(card);
    EXPECT_EQ(refusals() - before, keys->typed.empty() ? 1u : 0u);
    return keys->typed;
  };
  EXPECT_EQ(typed(), (std::vector<std::string>{"testo di Uno"}));

  const QString greek = QString::fromUtf8("{COGNOME} \u03A9");
  w->keyboardTab()->keyboardTemplateEdit->setPlainText(greek);
  DialogAnswer a = Answer("Uno", 0);
  a.cancel = true;
  AnswerProfileDialog(a);
  Item("profilePropertiesAction")->trigger();
  ASSERT_TRUE(a.shown);
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(w->keyboardTab()->keyboardTemplateEdit->toPlainText(), greek);

  boxes.answer = TAnswer::No;  // the edits are dropped
  w->SwitchToProfile("Mano");
  EXPECT_EQ(w->keyboardTab()->keyboardTemplateEdit->toPlainText(), "{COGNOME} ?\u00F3d?");
  EXPECT_TRUE(typed().empty());
  w->SwitchToProfile("Uno");
  EXPECT_EQ(typed(), (std::vector<std::string>{"testo di Uno"}));
}

TEST_F(Profiles, SetAsDefault) {
  StartWith({{"Uno", 0}, {"Due", 0}});
  w->SwitchToProfile("due");  // letter case ignored for the mark
  EXPECT_FALSE(w->defaultProfileAction->isChecked());
  w->defaultProfileAction->trigger();
  EXPECT_TRUE(w->defaultProfileAction->isChecked());
  EXPECT_EQ(SavedConfig().defaultprofile, "due");
  w->SwitchToProfile("Uno");
  EXPECT_FALSE(w->defaultProfileAction->isChecked());
  w->SwitchToProfile("DUE");
  EXPECT_TRUE(w->defaultProfileAction->isChecked());

  // With no current profile the default becomes empty, and the mark still shows.
  Item("newProfileAction")->trigger();
  w->defaultProfileAction->trigger();
  EXPECT_TRUE(w->defaultProfileAction->isChecked());
  EXPECT_EQ(SavedConfig().defaultprofile, "");
}

TEST_F(Profiles, ManageProfilesSelectOrClose) {
  StartWith({{"Uno", 0}, {"Due", 0}, {"Tre", kCtrl | 'T'}});
  CreateDialogForms();
  WhenModal(FrmProfili, [] {
    auto* item = FrmProfili->profilesList->item(1);
    FrmProfili->profilesList->setCurrentItem(item);
    FrmProfili->enableProfileButtons(item);
    FrmProfili->selectButton->click();
  });
  hk.registered.clear();
  w->manageProfilesAction->trigger();
  EXPECT_EQ(w->ProfileName(), "Due");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Due");
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{3}));

  // "Chiudi": the current profile is read again.
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("non salvato");
  WhenModal(FrmProfili, [] { FrmProfili->closeButton->click(); });
  w->manageProfilesAction->trigger();
  EXPECT_EQ(w->ProfileName(), "Due");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Due");

  // The current profile gone from the list: the default becomes current.
  m->profiles.Delete(m->profiles.IndexOf("Due"));
  m->SaveProfiles();
  WhenModal(FrmProfili, [] { FrmProfili->closeButton->click(); });
  w->manageProfilesAction->trigger();
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_EQ(hk.registered.back(), 2u);  // Tre moved up
}

// An unsaved keyboard template: "Nuovo" and every switch ask first; Cancel leaves all as it is.
TEST_F(Profiles, UnsavedTemplateIsAskedAboutBeforeNewOrSwitch) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", kCtrl | 'D'}});
  auto* fake = static_cast<FakeHotkeys*>(w->Hotkeys());
  struct Case {
    TAnswer answer;
    bool viaHotKey;
    const char* profile;  // current afterwards
    const char* unoFile;  // Uno's template afterwards
  } cases[] = {
      {TAnswer::Cancel, false, "Uno", "testo di Uno"}, {TAnswer::Cancel, true, "Uno", "testo di Uno"},
      {TAnswer::No, true, "Due", "testo di Uno"},      {TAnswer::Yes, true, "Due", "modificato"},
      {TAnswer::Yes, false, "", "modificato"},
  };
  for (const auto& c : cases) {
    w->SwitchToProfile("Uno");
    w->keyboardTab()->keyboardTemplateEdit->setPlainText("modificato");
    w->SetProfileSaved(false);
    boxes.questions.clear();
    boxes.answer = c.answer;
    if (c.viaHotKey) fake->Press(2);
    else Item("newProfileAction")->trigger();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], "Salvare le modifiche al profilo?");
    EXPECT_EQ(w->ProfileName(), c.profile);
    EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "Uno.pfx").rfind(c.unoFile, 0), 0u);
    if (c.answer == TAnswer::Cancel) {
      EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "modificato");
    } else if (!c.viaHotKey) {
      EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "");
    }
    m->SaveProfile("Uno", -1, {"testo di Uno"});
  }
}

// ---------------------------------------------------------------------------------------------
// Backup, restore, help, About

class Backup : public Profiles {
 protected:
  void TearDown() override {
    TBackupFileDialogs::Reset();
    Profiles::TearDown();
  }
  void Choose(const fs::path& file) {
    const QString f = QString::fromStdString(file.string());
    TBackupFileDialogs::SaveBackup = [f](QWidget*) { return f; };
    TBackupFileDialogs::OpenBackup = [f](QWidget*) { return f; };
  }
  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(Backup, BackupAndRestoreRoundTrip) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", 0}});
  m->Cfg.udpport = 4321;
  m->SaveConfig();
  const fs::path file = home.path() / "copia àè.bkx";
  Choose(file);
  Item("backupAction")->trigger();
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Backup eseguito"}));
  ASSERT_EQ(ReadFileBytes(file).rfind("*tsbkp*", 0), 0u);

  // Everything changes afterwards...
  m->Cfg.udpport = 9;
  m->SaveConfig();
  w->ConfigToControls();
  m->SaveProfile("Tre", kCtrl | 'T', {"terzo"});
  m->SaveProfile("Uno", -1, {"cambiato"});
  w->SwitchToProfile("Uno");
  w->Stop();
  ASSERT_FALSE(w->logTimer->isActive());

  // ...and the restore brings it back; the message comes once the controls show it.
  boxes.messages.clear();
  int portWhenDone = -1;
  TTS_LinuxInterface::SetDesktopHooks(
      [&](const std::string& msg) {
        boxes.messages.push_back(msg);
        portWhenDone = w->advancedTab()->udpPortSpin->value();
      },
      [] { return false; });
  hk.registered.clear();
  boxes.answer = TAnswer::Ok;
  Item("restoreAction")->trigger();
  ASSERT_EQ(boxes.questions.size(), 1u);
  EXPECT_EQ(boxes.questions[0], "procedere con il ripristino della configurazione contenuta in " +
                                    QString::fromStdString(file.string()) + " ?");
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Ripristino eseguito"}));
  EXPECT_EQ(portWhenDone, 4321);
  EXPECT_EQ(m->Cfg.udpport, 4321);
  EXPECT_EQ(w->ProfileName(), "Uno");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Uno");
  // Tre has no place in the restored list, its file stays.
  EXPECT_EQ(SavedProfiles().Count(), 2);
  EXPECT_EQ(hk.registered, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(w->logTimer->isActive());
  EXPECT_TRUE(w->cardTimer->isActive());
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Ripristinato backup "), 1u) << log;
  EXPECT_NE(log.find(" Ripristinato backup " + file.string()), std::string::npos) << log;  // the view is UTF-8
}

// A backup from a desk whose badge reader and card readers are not plugged in here: after the
// restore they stay chosen, listed first as at a start, and the next "Salva" keeps them (lines 17,
// 18 and 32 of the configuration file).
TEST_F(Backup, RestoredDevicesThatAreNotPluggedInStayChosenAndSalvaKeepsThem) {
  StartWith({{"Uno", 0}});
  const fs::path dev = home.path() / "dev";
  fs::create_directories(dev);
  WriteFileBytes(dev / "ttyUSB0", "");
  m->BadgeReader().SetDevDir(dev.string());
  w->RefreshDeviceLists(true);

  // The backup names devices this desk lacks; the data folder keeps its own configuration.
  TTSConfigStore store(TTS_LinuxInterface::DataPath());
  const std::string here = ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1");
  TTSCfg other = SavedConfig();
  other.selectedcom = "pts/0";
  other.selectedreader = "Lettore Assente 00 00";
  other.selectedreaderNFC = "Lettore Assente 00 01";
  store.SaveConfig(other);
  const fs::path file = home.path() / "altra scrivania.bkx";
  m->BackupConfig(file.string());
  WriteFileBytes(home.dataFolder() / "tesserasanitaria.cf1", here);

  Choose(file);
  boxes.answer = TAnswer::Ok;
  Item("restoreAction")->trigger();
  ASSERT_EQ(boxes.messages, (std::vector<std::string>{"Ripristino eseguito"}));
  TOptionsTab* o = w->optionsTab();
  EXPECT_EQ(o->badgePortCombo->currentText().toStdString(), "pts/0");
  EXPECT_EQ(o->badgePortCombo->itemText(0).toStdString(), "pts/0");
  EXPECT_NE(o->badgePortCombo->findText("ttyUSB0"), -1);
  EXPECT_EQ(o->chipReaderCombo->currentText().toStdString(), "Lettore Assente 00 00");
  EXPECT_EQ(o->secondChipReaderCombo->currentText().toStdString(), "Lettore Assente 00 01");
  EXPECT_FALSE(w->ChangesPending());  // what the restore shows is what is saved

  o->optionsSaveButton->click();
  EXPECT_TRUE(boxes.errors.empty());
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 32u);
  EXPECT_EQ(lines[16], "Lettore Assente 00 00");
  EXPECT_EQ(lines[17], "pts/0");
  EXPECT_EQ(lines[31], "Lettore Assente 00 01");
}

TEST_F(Backup, CancelledOrRefusedRestoreChangesNothing) {
  StartWith({{"Uno", 0}});
  const fs::path file = home.path() / "k.bkx";
  Choose(file);
  Item("backupAction")->trigger();
  m->Cfg.tcpport = 77;
  m->SaveConfig();
  const std::string cfgBefore = ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1");
  w->Stop();
  boxes.messages.clear();

  // The file chooser cancelled.
  TBackupFileDialogs::OpenBackup = [](QWidget*) { return QString(); };
  Item("restoreAction")->trigger();
  EXPECT_TRUE(boxes.questions.empty());

  // The question answered Cancel.
  Choose(file);
  boxes.answer = TAnswer::Cancel;
  Item("restoreAction")->trigger();
  EXPECT_EQ(boxes.questions.size(), 1u);

  // A file that is no backup: shown, not logged, nothing reloaded.
  const fs::path bad = home.path() / "falso.bkx";
  WriteFileBytes(bad, "non un backup");
  Choose(bad);
  boxes.answer = TAnswer::Ok;
  hk.registered.clear();
  Item("restoreAction")->trigger();
  EXPECT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(std::count(boxes.messages.begin(), boxes.messages.end(), "Ripristino eseguito"), 0);
  EXPECT_TRUE(hk.registered.empty());

  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1"), cfgBefore);
  EXPECT_EQ(m->Cfg.tcpport, 77);
  EXPECT_FALSE(w->logTimer->isActive());  // the service was not restarted
  const std::string log = Log();
  EXPECT_EQ(log.find("Ripristinato"), std::string::npos);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // A cancelled save dialog writes nothing.
  TBackupFileDialogs::SaveBackup = [](QWidget*) { return QString(); };
  boxes.messages.clear();
  Item("backupAction")->trigger();
  EXPECT_TRUE(boxes.messages.empty());
}

// A backup holds what is saved: edits on screen are asked about first, and what the answer leaves
// saved is what the backup holds.
TEST_F(Backup, BackupAsksAboutEditsFirstAndHoldsWhatIsSaved) {
  StartWith({{"Uno", 0}});
  const fs::path file = home.path() / "k.bkx";
  Choose(file);
  auto backedUpTcp = [&] {
    for (const auto& e : ParseBackup(ReadFileBytes(file), "k"))
      if (e.name == "tcp.dfx") return e.content;
    return std::string("(none)");
  };
  const std::string saved = ReadFileBytes(home.dataFolder() / "tcp.dfx");
  ASSERT_EQ(saved, "");
  struct Case {
    TAnswer answer;
    bool written;
    std::string tcp;   // in the backup
    std::string memo;  // on screen afterwards
  } cases[] = {
      {TAnswer::Cancel, false, "", "TCP {CODFISCALE}"},
      {TAnswer::No, true, saved, ""},
      {TAnswer::Yes, true, "TCP {CODFISCALE}\n", "TCP {CODFISCALE}\n"},  // saved, and read back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    fs::remove(file);
    w->advancedTab()->tcpTemplateEdit->setPlainText("TCP {CODFISCALE}");
    boxes.answer = c.answer;
    boxes.questions.clear();
    boxes.messages.clear();
    Item("backupAction")->trigger();
    EXPECT_EQ(boxes.questions, (std::vector<QString>{"Salvare le modifiche effettuate?"}));
    EXPECT_EQ(fs::exists(file), c.written);
    if (c.written) {
      EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Backup eseguito"}));
      EXPECT_EQ(backedUpTcp(), c.tcp);
    }
    EXPECT_EQ(Text(w->advancedTab()->tcpTemplateEdit), c.memo);
    w->cancelChanges();
  }
}

// On a first run nothing is saved yet: the box says so, and no file is chosen or written.
TEST_F(Backup, BeforeTheFirstSaveTheBackupSaysThereIsNothingToBackUp) {
  Start();  // no configuration file
  ASSERT_FALSE(fs::exists(home.dataFolder() / "tesserasanitaria.cf1"));
  bool chooserShown = false;
  TBackupFileDialogs::SaveBackup = [&](QWidget*) {
    chooserShown = true;
    return QString::fromStdString((home.path() / "k.bkx").string());
  };
  Item("backupAction")->trigger();
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{kNoSavedSettings}));
  EXPECT_FALSE(chooserShown);
  EXPECT_FALSE(fs::exists(home.path() / "k.bkx"));
  EXPECT_EQ(Log().find("ERROR"), std::string::npos);  // a notice for the user, not a fault

  // Saved from the question: then there is something to back up.
  w->advancedTab()->tcpTemplateEdit->setPlainText("TCP");
  boxes.answer = TAnswer::Yes;
  boxes.messages.clear();
  Item("backupAction")->trigger();
  EXPECT_EQ(boxes.questions, (std::vector<QString>{"Salvare le modifiche effettuate?"}));
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Backup eseguito"}));
  EXPECT_EQ(ReadFileBytes(home.path() / "k.bkx").rfind("*tsbkp*", 0), 0u);
}

TEST_F(Backup, BackupIntoAFolderThatCannotBeWrittenIsAnError) {
  StartWith({{"Uno", 0}});
  Choose(home.path() / "manca" / "k.bkx");
  Item("backupAction")->trigger();
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_NE(boxes.messages[0], "Backup eseguito");
  EXPECT_NE(Log().find(" ERROR: "), std::string::npos);
}

// The program's own file choosers: ".bkx" filter, the extension added to a bare name, an
// existing file asked for when restoring.
TEST(BackupFileDialogs, FilterAndExtension) {
  TempHome home;
  const QString dir = QString::fromStdString(home.path().string());
  QStringList filters;
  auto answer = [&](const QString& name) {
    WhenModalOf<QFileDialog>([&filters, name, dir](QFileDialog* dlg) {
      filters = dlg->nameFilters();
      dlg->setDirectory(dir);
      dlg->selectFile(name);
      static_cast<QDialog*>(dlg)->accept();  // through the public base: the dialog's own checks run
    });
  };
  answer("copia");
  const QString saved = TBackupFileDialogs::SaveBackup(nullptr);
  EXPECT_EQ(saved, dir + "/copia.bkx");
  EXPECT_EQ(filters, QStringList{"Korvane Backup (*.bkx)"});

  WriteFileBytes(home.path() / "vecchia.bkx", "*tsbkp*");
  answer("vecchia.bkx");
  EXPECT_EQ(TBackupFileDialogs::OpenBackup(nullptr), dir + "/vecchia.bkx");

  // Cancelled: empty.
  WhenModalOf<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_TRUE(TBackupFileDialogs::OpenBackup(nullptr).isEmpty());
}

// True once every opener the window started has ended and been cleaned up.
bool OpenersDone() {
  return WaitUntil([] { return qApp->findChildren<QProcess*>().isEmpty(); });
}

TEST_F(Backup, HelpOpensTheInstalledPageAndAboutShowsTheVersion) {
  StartWith({});
  const fs::path page = fs::path(BuildAppDir()) / "Contents/Resources/help" / kHelpPageName;
  {
    FakeXdgOpen opener(0);
    Item("helpAction")->trigger();
    ASSERT_TRUE(OpenersDone());
    ASSERT_EQ(opener.Calls().size(), 1u);
    const QUrl opened(QString::fromStdString(opener.Calls()[0]));
    EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(page.string())));
    EXPECT_NE(ReadFileBytes(opened.toLocalFile().toStdString()).find("<html lang=\"it\">"), std::string::npos);
    EXPECT_TRUE(boxes.errors.empty());
  }
  {
    // xdg-open there, but no browser behind it.
    FakeXdgOpen opener(3);
    Item("helpAction")->trigger();
    ASSERT_TRUE(WaitUntil([this] { return !boxes.errors.empty(); }));
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_TRUE(boxes.errors[0].contains("nessun browser")) << boxes.errors[0].toStdString();
    EXPECT_TRUE(boxes.errors[0].contains(QString::fromStdString(page.string())));
  }

  CreateDialogForms();
  std::vector<std::string> versions;
  for (int i = 0; i < 2; ++i) {
    WhenModal(frmAbout, [&] {
      versions.push_back(frmAbout->versionLabel->text().toStdString());
      frmAbout->okButton->click();
    });
    Item("aboutAction")->trigger();
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"v.3.4.0.2", "v.3.4.0.2"}));
}

// ---------------------------------------------------------------------------------------------
// Nothing on screen is lost without a question

// Every road that would replace or drop an edit asks first, and Cancel stops it with the edit
// still on screen: the settings question for a setting (a channel template here), the profile
// question for the keyboard template.
TEST_F(Backup, EveryRoadThatWouldLoseAnEditAsksFirst) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", kCtrl | 'D'}});
  const fs::path file = home.path() / "k.bkx";
  Choose(file);
  Item("backupAction")->trigger();
  auto* fake = static_cast<FakeHotkeys*>(w->Hotkeys());
  CreateDialogForms();
  const QString settingsQ = "Salvare le modifiche effettuate?";
  const QString profileQ = "Salvare le modifiche al profilo?";
  struct Road {
    const char* name;
    bool settings;  // the road drops settings edits too (not only the keyboard template)
    std::function<void()> run;
    std::function<bool()> stopped;
  };
  const std::vector<Road> roads = {
      {"Esci", true, [this] { form->FormClose(); }, [] { return !AppTerminating(); }},
      {"Termina", true, [this] { w->terminateProgram(); }, [this] { return !w->terminateTimer->isActive(); }},
      {"chiusura con il blocco", true,
       [this] {
         w->Manager()->Cfg.disabonclose = true;
         w->close();
       },
       [this] { return w->EditsEnabled(); }},
      {"Ripristino", true, [this] { Item("restoreAction")->trigger(); },
       [this] { return boxes.questions.size() == 1; }},  // no restore question after it
      {"Backup", true, [this] { Item("backupAction")->trigger(); },
       [this] { return boxes.messages == std::vector<std::string>{"Backup eseguito"}; }},
      {"tasto rapido", false, [fake] { fake->Press(2); }, [this] { return w->ProfileName() == "Uno"; }},
      {"Gestisci Profili", false,
       [this] {
         WhenModal(FrmProfili, [] { FrmProfili->closeButton->click(); });
         Item("manageProfilesAction")->trigger();
       },
       [] { return !FrmProfili->isVisible(); }},
      {"Nuovo", false, [this] { Item("newProfileAction")->trigger(); }, [this] { return w->ProfileName() == "Uno"; }},
  };
  boxes.answer = TAnswer::Cancel;
  for (const Road& road : roads) {
    for (bool tcp : {true, false}) {
      if (tcp && !road.settings) continue;
      SCOPED_TRACE(std::string(road.name) + (tcp ? ", TCP template" : ", keyboard template"));
      QPlainTextEdit* editor = tcp ? w->advancedTab()->tcpTemplateEdit : w->keyboardTab()->keyboardTemplateEdit;
      editor->setPlainText("modificato");
      boxes.questions.clear();
      road.run();
      ASSERT_EQ(boxes.questions.size(), 1u);
      EXPECT_EQ(boxes.questions[0], tcp ? settingsQ : profileQ);
      EXPECT_TRUE(road.stopped());
      EXPECT_EQ(Text(editor), "modificato");
      EXPECT_TRUE(w->isVisible());
      // Back to what is saved.
      if (tcp) w->cancelChanges();
      else w->cancelKeyboardChanges();
    }
  }
}

// Looking is no edit: every tab and inner tab opened in turn, in any order (the pages the inner
// tabs raise reorder the controls, and the TCP and UDP bars hold different values), leaves each
// command that asks about edits without a question. One real edit on any tab or inner tab is
// asked about by each of them, also once another inner tab is in front.
TEST_F(Backup, LookingThroughTheTabsIsNoEditAndAnEditOnAnyTabIsAskedAbout) {
  StartWith({{"Uno", 0}}, [](TTSCfg& c) {
    c.sendtcp = true;
    c.tcpip = "10.0.0.1";
    c.tcpport = 5000;
    c.httpport = 8080;
    c.sendudp = true;
    c.udpip = "10.0.0.2";
    c.udpport = 6000;
  });
  const fs::path file = home.path() / "k.bkx";
  Choose(file);
  const QString settingsQ = "Salvare le modifiche effettuate?";
  const QString profileQ = "Salvare le modifiche al profilo?";
  auto asked = [&] {
    return std::count(boxes.questions.begin(), boxes.questions.end(), settingsQ) +
           std::count(boxes.questions.begin(), boxes.questions.end(), profileQ);
  };
  // Each command with the answer Cancel: it stops at the first question it asks (the restore at
  // its own, after the file is chosen).
  struct Command {
    const char* name;
    std::function<void()> run;
    bool endsProgram = false;  // without a question: tried once at the end
  };
  const std::vector<Command> commands = {
      {"Backup", [this] { Item("backupAction")->trigger(); }},
      {"Ripristino", [this] { Item("restoreAction")->trigger(); }},
      {"blocco modifiche",
       [this] {
         w->editLockAction->trigger();
         if (!w->EditsEnabled()) w->EnableEdits(true);
       }},
      {"chiusura della finestra", [this] { w->close(); }},
      {"Esci", [this] { form->FormClose(); }, true},
  };
  boxes.answer = TAnswer::Cancel;
  QTabWidget* pages = w->pagesTabWidget;
  QTabWidget* inner = w->advancedTab()->advancedTabWidget;
  auto visit = [&](int page, int innerPage) {
    pages->setCurrentIndex(page);
    if (innerPage >= 0) inner->setCurrentIndex(innerPage);
    QCoreApplication::sendPostedEvents();
  };
  std::vector<std::pair<int, int>> visits;
  for (int page = 0; page < pages->count(); ++page) {
    visits.emplace_back(page, -1);
    if (pages->widget(page) == w->advancedTab())
      for (int innerPage : {1, 0, 2, 1, 2, 0}) visits.emplace_back(page, innerPage);
  }
  for (const auto& [page, innerPage] : visits) {
    visit(page, innerPage);
    for (const Command& c : commands) {
      if (c.endsProgram) continue;
      SCOPED_TRACE(std::string(c.name) + " on " + pages->tabText(page).toStdString() +
                   (innerPage >= 0 ? " / " + inner->tabText(innerPage).toStdString() : std::string()));
      boxes.questions.clear();
      c.run();
      EXPECT_EQ(asked(), 0) << (boxes.questions.empty() ? std::string() : boxes.questions[0].toStdString());
    }
  }

  // One edit on each tab, made where the user makes it and asked about wherever the user then is.
  struct Edit {
    const char* name;
    int innerPage;
    std::function<void()> make;
  };
  TAdvancedTab* adv = w->advancedTab();
  const std::vector<Edit> edits = {
      {"tastiera", -1,
       [this] { w->keyboardTab()->keyPauseSpin->setValue(w->keyboardTab()->keyPauseSpin->value() + 1); }},
      {"file", -1, [this] { w->fileTab()->appendFileCheck->toggle(); }},
      {"TCP Client", 0, [adv] { adv->tcpPortSpin->setValue(5001); }},
      {"Http Server", 1, [adv] { adv->httpPortSpin->setValue(8081); }},
      {"UDP Client", 2, [adv] { adv->udpAddressEdit->setText("10.0.0.3"); }},
      {"opzioni", -1, [this] { w->optionsTab()->lowercaseCheck->toggle(); }},
  };
  const std::vector<QWidget*> tabOf = {w->keyboardTab(), w->fileTab(), adv, adv, adv, w->optionsTab()};
  for (size_t e = 0; e < edits.size(); ++e) {
    const Edit& edit = edits[e];
    visit(pages->indexOf(tabOf[e]), edit.innerPage);
    edit.make();
    for (const auto& [page, innerPage] : {std::pair{pages->indexOf(adv), 1}, std::pair{pages->indexOf(adv), 2},
                                          std::pair{pages->indexOf(tabOf[e]), edit.innerPage}}) {
      visit(page, innerPage);
      for (const Command& c : commands) {
        SCOPED_TRACE(std::string(c.name) + " after an edit on " + edit.name);
        boxes.questions.clear();
        c.run();
        ASSERT_EQ(boxes.questions.size(), 1u);
        EXPECT_EQ(boxes.questions[0], settingsQ);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->EditsEnabled());
        EXPECT_FALSE(AppTerminating());
      }
    }
    w->cancelChanges();
    EXPECT_FALSE(w->ChangesPending()) << edit.name;
  }

  // And "Esci" itself, with nothing edited: no question, the program ends.
  for (const auto& [page, innerPage] : visits) visit(page, innerPage);
  boxes.questions.clear();
  EXPECT_TRUE(form->FormClose());
  EXPECT_EQ(asked(), 0);
  EXPECT_TRUE(AppTerminating());
}

// Quitting with both kinds of edit asks both questions; Yes saves what is on screen.
TEST_F(Profiles, QuitAsksAboutSettingsAndProfileAndYesSavesThem) {
  StartWith({{"Uno", 0}});
  w->advancedTab()->tcpTemplateEdit->setPlainText("TCP {CODFISCALE}");
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("tastiera {NOME}");
  boxes.answer = TAnswer::No;
  // No to the settings: they go back; the profile question comes next, answered Yes.
  TAppDialogs::AskYesNoCancel = [this](const QString& q) {
    boxes.questions.push_back(q);
    return boxes.questions.size() == 1 ? TAnswer::No : TAnswer::Yes;
  };
  EXPECT_TRUE(form->FormClose());
  EXPECT_EQ(boxes.questions,
            (std::vector<QString>{"Salvare le modifiche effettuate?", "Salvare le modifiche al profilo?"}));
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "Uno.pfx").rfind("tastiera {NOME}", 0), 0u);
  EXPECT_NE(SavedConfig().memototcp.rfind("TCP {CODFISCALE}", 0), 0u);  // the settings went back
}

TEST_F(Profiles, QuitWithYesSavesTheSettingsOnScreen) {
  StartWith({{"Uno", 0}});
  w->advancedTab()->tcpTemplateEdit->setPlainText("TCP {CODFISCALE}");
  boxes.answer = TAnswer::Yes;
  EXPECT_TRUE(form->FormClose());
  EXPECT_EQ(boxes.questions, (std::vector<QString>{"Salvare le modifiche effettuate?"}));
  EXPECT_EQ(SavedConfig().memototcp.rfind("TCP {CODFISCALE}", 0), 0u);
}

// SIGTERM (and a session end that allows no question): nobody answers, so nothing is asked and
// nothing half-edited is saved; the log says that the edits were dropped.
TEST_F(Profiles, UnattendedQuitAsksNothingAndSavesNothing) {
  StartWith({{"Uno", 0}});
  const std::string cfgBefore = ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1");
  w->advancedTab()->tcpTemplateEdit->setPlainText("TCP {CODFISCALE}");
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("tastiera {NOME}");
  EXPECT_TRUE(form->FormClose(true));
  EXPECT_TRUE(boxes.questions.empty());
  EXPECT_TRUE(AppTerminating());
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "tesserasanitaria.cf1"), cfgBefore);
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "Profili" / "Uno.pfx").rfind("testo di Uno", 0), 0u);
  std::vector<std::string> lines;
  TakeLogLines(lines);
  bool noted = false;
  for (const auto& l : lines) noted = noted || l.find("modifiche non salvate sono andate perse") != std::string::npos;
  EXPECT_TRUE(noted);
}

// A hot key pressed while one of our dialogs or questions is open does nothing; afterwards it
// works again.
TEST_F(Profiles, HotKeyWithADialogOpenDoesNothing) {
  StartWith({{"Uno", kCtrl | 'U'}, {"Due", kCtrl | 'D'}});
  auto* fake = static_cast<FakeHotkeys*>(w->Hotkeys());
  CreateDialogForms();
  struct Case {
    const char* name;
    QDialog* dialog;
    std::function<void()> open, close;
  };
  const std::vector<Case> cases = {
      {"Informazioni", frmAbout, [this] { Item("aboutAction")->trigger(); }, [] { frmAbout->okButton->click(); }},
      {"Dati Profilo", DlgShortCut, [this] { w->saveProfileAsAction->trigger(); },
       [] { DlgShortCut->cancelButton->click(); }},
      {"Profili", FrmProfili, [this] { w->manageProfilesAction->trigger(); }, [] { FrmProfili->closeButton->click(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string during;
    WhenModal(c.dialog, [&] {
      fake->Press(2);
      during = w->ProfileName();
      c.close();
    });
    c.open();
    EXPECT_EQ(during, "Uno");
    EXPECT_EQ(w->ProfileName(), "Uno");
  }
  EXPECT_NE(Log().find("Tasto rapido ignorato"), std::string::npos);

  // The question a hot key itself raises (the program's real box): a second press meanwhile does
  // nothing; the answer then lets the first switch go on.
  TAppDialogs::Reset();
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("modificato");
  std::string during;
  WhenModalBox([&](QMessageBox* box) {
    // (Should the press ask again, that second box is answered too, so the test cannot hang.)
    WhenModalBox([](QMessageBox* again) { again->button(QMessageBox::No)->click(); });
    fake->Press(1);
    during = w->ProfileName();
    box->button(QMessageBox::No)->click();
  });
  fake->Press(2);
  EXPECT_EQ(during, "Uno");
  EXPECT_EQ(w->ProfileName(), "Due");
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "testo di Due");
}

}  // namespace
