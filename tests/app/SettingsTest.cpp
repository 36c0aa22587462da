// The management window's settings side and edit lock, driven through its controls: checks
// before saving, "Salva" and "Annulla", the password check box, the device lists, the folder
// chooser, the start profile, the questions about unsaved changes, locking and unlocking.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "AppFakes.h"
#include "AppText.h"
#include "KorvaneApplication.h"
#include "TempHome.h"
#include "UMacMain.h"
#include "UMainKorvane.h"
#include "WindowFixture.h"
#include "badge/BRU53BadgeReader.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/uPwd.h"
#include "log/UTSLog.h"
#include "outputs/TSHttpServer.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

std::vector<std::string> Items(const QComboBox* cb) {
  std::vector<std::string> v;
  for (int i = 0; i < cb->count(); ++i) v.push_back(Str(cb->itemText(i)));
  return v;
}

class Settings : public WindowTest {
 protected:
  TTSCfg ReadBack() {
    TTSCfg c;
    EXPECT_TRUE(TTSConfigStore(TTS_LinuxInterface::DataPath()).LoadConfig(c));
    return c;
  }

  fs::path CfgPath() const { return home.dataFolder() / "tesserasanitaria.cf1"; }

  void Restart() {
    form.reset();
    w = nullptr;
    std::vector<std::string> drop;
    TakeLogLines(drop);
    Start();
  }

  // The password prompt answered with `typed` (OK) or cancelled.
  void AnswerPrompt(const QString& typed, bool ok, QString* seenAtOpen = nullptr) {
    CreateDialogForms();
    WhenModalOf<TFrmPwd>([=](TFrmPwd* d) {
      if (seenAtOpen) *seenAtOpen = d->passwordEdit->text();
      d->passwordEdit->setText(typed);
      (ok ? d->okButton : d->cancelButton)->click();
    });
  }
};

// ---------------------------------------------------------------------------------------------
// Checks before saving

TEST_F(Settings, ChecksRefuseTheFirstBadFieldOfEachChannelThatIsOn) {
  Start();
  struct Case {
    const char* what;
    std::function<void(TFrmMainKorvane*)> set;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {"tcp empty",
       [](auto* w) {
         w->advancedTab()->tcpCheck->setChecked(true);
         w->advancedTab()->tcpAddressEdit->setText("");
       },
       "Indirizzo IP del Server TCP non valido"},
      {"tcp blanks",
       [](auto* w) {
         w->advancedTab()->tcpCheck->setChecked(true);
         w->advancedTab()->tcpAddressEdit->setText("   ");
       },
       "Indirizzo IP del Server TCP non valido"},
      {"tcp any address",
       [](auto* w) {
         w->advancedTab()->tcpCheck->setChecked(true);
         w->advancedTab()->tcpAddressEdit->setText(" 0.0.0.0 ");
       },
       "Indirizzo IP del Server TCP non valido"},
      {"tcp letters pass",
       [](auto* w) {
         w->advancedTab()->tcpCheck->setChecked(true);
         w->advancedTab()->tcpAddressEdit->setText("server-casse");
       },
       nullptr},
      {"tcp off not checked",
       [](auto* w) {
         w->advancedTab()->tcpCheck->setChecked(false);
         w->advancedTab()->tcpAddressEdit->setText("");
       },
       nullptr},
      {"udp any address",
       [](auto* w) {
         w->advancedTab()->udpCheck->setChecked(true);
         w->advancedTab()->udpAddressEdit->setText("0.0.0.0");
       },
       "Indirizzo IP del Server UDP non valido"},
      {"tcp before udp",
       [](auto* w) {
         w->advancedTab()->udpCheck->setChecked(true);
         w->advancedTab()->udpAddressEdit->setText("");
         w->advancedTab()->tcpCheck->setChecked(true);
         w->advancedTab()->tcpAddressEdit->setText("");
       },
       "Indirizzo IP del Server TCP non valido"},
      {"file folder empty",
       [](auto* w) {
         w->fileTab()->saveFileCheck->setChecked(true);
         w->fileTab()->fileNameEdit->setPlainText("a.txt");
       },
       "Cartella per salvataggio su file non valida"},
      {"file folder blanks",
       [](auto* w) {
         w->fileTab()->saveFileCheck->setChecked(true);
         w->fileTab()->fileFolderLabel->setText("  ");
         w->fileTab()->fileNameEdit->setPlainText("a.txt");
       },
       "Cartella per salvataggio su file non valida"},
      {"file name blank lines",
       [](auto* w) {
         w->fileTab()->saveFileCheck->setChecked(true);
         w->fileTab()->fileFolderLabel->setText("/tmp");
         w->fileTab()->fileNameEdit->setPlainText(" \n ");
       },
       "Nome file per salvataggio su file non valido"},
      {"file off not checked", [](auto* w) { w->fileTab()->saveFileCheck->setChecked(false); }, nullptr},
      {"password trailing blank",
       [](auto* w) {
         w->optionsTab()->passwordCheck->setChecked(true);
         w->optionsTab()->passwordEdit->setText("segreta");
         w->optionsTab()->repeatPasswordEdit->setText("segreta ");
       },
       "Le due password inserite non coincidono"},
      {"password letter case",
       [](auto* w) {
         w->optionsTab()->passwordCheck->setChecked(true);
         w->optionsTab()->passwordEdit->setText("Segreta");
         w->optionsTab()->repeatPasswordEdit->setText("segreta");
       },
       "Le due password inserite non coincidono"},
      {"password off not checked",
       [](auto* w) {
         w->optionsTab()->passwordCheck->setChecked(false);
         w->optionsTab()->passwordEdit->setText("a");
         w->optionsTab()->repeatPasswordEdit->setText("b");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    w->cancelChanges();  // back to the configuration
    c.set(w);
    if (!c.message) {
      EXPECT_NO_THROW(w->ValidateSettings()) << c.what;
      continue;
    }
    try {
      w->ValidateSettings();
      ADD_FAILURE() << c.what << ": passed";
    } catch (const EDontLogException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  // The ports cannot be 0 in the window, and 65535 is the highest.
  for (QSpinBox* s : {w->advancedTab()->tcpPortSpin, w->advancedTab()->udpPortSpin, w->advancedTab()->httpPortSpin}) {
    s->setValue(0);
    EXPECT_EQ(s->value(), 1);
    s->setValue(70000);
    EXPECT_EQ(s->value(), 65535);
  }
}

TEST_F(Settings, RefusedSalvaIsShownNotLoggedAndChangesNothing) {
  Start();  // first run: no configuration file
  w->advancedTab()->udpCheck->setChecked(true);
  w->advancedTab()->udpAddressEdit->setText(" 0.0.0.0");
  w->advancedTab()->udpPortSpin->setValue(5000);
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Indirizzo IP del Server UDP non valido"}));
  const std::string log = Log();
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("Impostazioni salvate"), std::string::npos);
  EXPECT_FALSE(fs::exists(CfgPath()));
  EXPECT_FALSE(w->Manager()->Cfg.sendudp);
  EXPECT_EQ(w->Manager()->Cfg.udpport, 1);
  // The user's values stay on screen.
  EXPECT_TRUE(w->advancedTab()->udpCheck->isChecked());
  EXPECT_EQ(Str(w->advancedTab()->udpAddressEdit->text()), " 0.0.0.0");
}

// ---------------------------------------------------------------------------------------------
// "Salva", reload, "Annulla"

TEST_F(Settings, SalvaStoresTheControlsSavesTheProfileAndRestarts) {
  Start();
  const fs::path out = home.path() / "uscita";
  fs::create_directories(out);
  w->advancedTab()->tcpCheck->setChecked(true);
  w->advancedTab()->tcpAddressEdit->setText("  10.0.0.9 ");
  w->advancedTab()->tcpPortSpin->setValue(9100);
  w->fileTab()->saveFileCheck->setChecked(true);
  w->fileTab()->appendFileCheck->setChecked(true);
  w->fileTab()->fileFolderLabel->setText(QString::fromStdString(" " + out.string() + " "));
  w->fileTab()->fileNameEdit->setPlainText("carta_\n{CODFISCALE}.txt ");
  w->keyboardTab()->keyPauseCheck->setChecked(true);
  w->keyboardTab()->keyPauseSpin->setValue(40);
  w->optionsTab()->lowercaseCheck->setChecked(true);
  w->optionsTab()->readIntervalCheck->setChecked(true);
  w->optionsTab()->readIntervalSpin->setValue(3000);
  w->optionsTab()->debugLogCheck->setChecked(true);
  w->advancedTab()->tcpTemplateEdit->setPlainText("TCP={CODFISCALE}\n{13}{10}");
  w->advancedTab()->httpPortSpin->setValue(8123);
  // The same reader as #1 and #2: #2 is stored empty.
  for (QComboBox* cb : {w->optionsTab()->chipReaderCombo, w->optionsTab()->secondChipReaderCombo}) {
    cb->addItem("Lettore Uno");
    cb->setCurrentIndex(cb->count() - 1);
  }
  w->optionsTab()->passwordCheck->setChecked(true);
  EXPECT_TRUE(w->optionsTab()->lockAtStartCheck->isChecked());
  w->optionsTab()->lockAtStartCheck->setChecked(false);  // undone by "Salva" while the password stays on
  w->optionsTab()->passwordEdit->setText(" segreta ");
  w->optionsTab()->repeatPasswordEdit->setText(" segreta ");
  EXPECT_EQ(Str(w->advancedTab()->httpUrlLabel->text()), "http://<ip>:80/getcard");  // not the value being edited

  w->advancedTab()->tcpSaveButton->click();  // "Salva" of the TCP tab: every tab's "Salva" saves everything
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
  EXPECT_NE(Log().find(" Impostazioni salvate"), std::string::npos);
  ASSERT_TRUE(fs::exists(CfgPath()));
  EXPECT_FALSE(w->ChangesPending());
  EXPECT_TRUE(w->optionsTab()->lockAtStartCheck->isChecked());
  EXPECT_EQ(Str(w->advancedTab()->httpUrlLabel->text()), "http://<ip>:8123/getcard");
  EXPECT_TRUE(DebugLogEnabled.load());
  DebugLogEnabled.store(false);
  // No profile existed: the keyboard template became the profile "default".
  EXPECT_EQ(w->ProfileName(), "default");
  EXPECT_EQ(w->Manager()->profiles.IndexOf("default"), 0);

  TTSCfg c = ReadBack();
  EXPECT_TRUE(c.sendtcp);
  EXPECT_EQ(c.tcpip, "10.0.0.9");
  EXPECT_EQ(c.tcpport, 9100);
  EXPECT_TRUE(c.savefile);
  EXPECT_TRUE(c.appendtofile);
  EXPECT_EQ(c.filefolder, out.string());
  EXPECT_EQ(c.filename, "carta_{CODFISCALE}.txt");
  EXPECT_TRUE(c.pausechar);
  EXPECT_EQ(c.pausesec, 40);
  EXPECT_TRUE(c.klowercase);
  EXPECT_TRUE(c.usetimerinterread);
  EXPECT_EQ(c.timeinterread, 3000u);
  EXPECT_TRUE(c.advchiplog);
  EXPECT_EQ(c.httpport, 8123);
  EXPECT_EQ(c.selectedreader, "Lettore Uno");
  EXPECT_EQ(c.selectedreaderNFC, "");
  EXPECT_TRUE(c.requirepwd);
  EXPECT_TRUE(c.modifichedisab);
  EXPECT_TRUE(c.disabonclose);
  EXPECT_EQ(c.memototcp, "TCP={CODFISCALE}\n{13}{10}\n");
  // The password is trimmed, and never written in the clear.
  EXPECT_TRUE(IsEditPasswordHash(c.pwdmodifiche));
  EXPECT_TRUE(CheckEditPassword(c, "segreta"));
  EXPECT_EQ(ReadFileBytes(CfgPath()).find("segreta"), std::string::npos);
  // The manager works from the new templates.
  EXPECT_EQ(w->Manager()->StringToTcp(), "TCP={CODFISCALE}{13}{10}");

  // The next run shows what was saved and starts locked.
  Restart();
  EXPECT_EQ(Str(w->advancedTab()->tcpAddressEdit->text()), "10.0.0.9");
  EXPECT_EQ(w->advancedTab()->tcpPortSpin->value(), 9100);
  EXPECT_EQ(Str(w->fileTab()->fileNameEdit->toPlainText()), "carta_{CODFISCALE}.txt");
  EXPECT_TRUE(w->optionsTab()->passwordCheck->isChecked());
  EXPECT_EQ(w->optionsTab()->passwordEdit->text(), w->optionsTab()->repeatPasswordEdit->text());
  EXPECT_TRUE(w->optionsTab()->passwordEdit->isEnabledTo(w->optionsTab()->optionsPanel));
  EXPECT_FALSE(w->ChangesPending());
  EXPECT_FALSE(w->EditsEnabled());
  AnswerPrompt("segreta", true);
  w->editLockAction->trigger();
  ASSERT_TRUE(w->EditsEnabled());
  // Saving again without touching the password keeps it.
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_TRUE(CheckEditPassword(ReadBack(), "segreta"));
  // A typed password that merely looks like a stored hash still works.
  const QString odd = "$argon2id$v=19$non-un-hash";
  w->optionsTab()->passwordEdit->setText(odd);
  w->optionsTab()->repeatPasswordEdit->setText(odd);
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_TRUE(CheckEditPassword(ReadBack(), Str(odd)));
}

TEST_F(Settings, ValuesOutsideTheBoxesShowTheNearestBoundAndAreStoredSo) {
  WriteConfig([](TTSCfg& c) {
    c.tcpport = 0;
    c.udpport = 0;
    c.httpport = 0;
    c.pausesec = -5;
    c.timeinterread = 4000000000u;
  });
  Start();
  EXPECT_EQ(w->advancedTab()->tcpPortSpin->value(), 1);
  EXPECT_EQ(w->advancedTab()->udpPortSpin->value(), 1);
  EXPECT_EQ(w->advancedTab()->httpPortSpin->value(), 1);
  EXPECT_EQ(w->keyboardTab()->keyPauseSpin->value(), 1);
  EXPECT_EQ(w->optionsTab()->readIntervalSpin->value(), 20000);
  EXPECT_EQ(Str(w->advancedTab()->httpUrlLabel->text()), "http://<ip>:1/getcard");
  w->optionsTab()->optionsSaveButton->click();
  TTSCfg c = ReadBack();
  EXPECT_EQ(c.tcpport, 1);
  EXPECT_EQ(c.udpport, 1);
  EXPECT_EQ(c.httpport, 1);
  EXPECT_EQ(c.pausesec, 1);
  EXPECT_EQ(c.timeinterread, 20000u);
}

TEST_F(Settings, AnnullaPutsTheConfigurationBack) {
  WriteConfig([](TTSCfg& c) {
    c.tcpip = "192.168.1.5";
    c.memotoudp = "UDP";
  });
  Start();
  w->advancedTab()->tcpAddressEdit->setText("10.1.1.1");
  w->advancedTab()->udpCheck->setChecked(true);
  w->advancedTab()->udpTemplateEdit->setPlainText("cambiato");
  w->advancedTab()->udpCancelButton->click();
  EXPECT_EQ(Str(w->advancedTab()->tcpAddressEdit->text()), "192.168.1.5");
  EXPECT_FALSE(w->advancedTab()->udpCheck->isChecked());
  EXPECT_EQ(Str(w->advancedTab()->udpTemplateEdit->toPlainText()), "UDP\n");  // as the template file holds it
  // The keyboard tab's "Annulla" brings back the saved keyboard template as one line.
  const std::string saved = w->Manager()->stringtokeyb;
  ASSERT_FALSE(saved.empty());
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("cambiato\n{ENTER}");
  w->keyboardTab()->keyboardCancelButton->click();
  EXPECT_EQ(Str(w->keyboardTab()->keyboardTemplateEdit->toPlainText()), saved);
  EXPECT_EQ(w->keyboardTab()->keyboardTemplateEdit->blockCount(), 1);
  EXPECT_TRUE(boxes.messages.empty());
}

// Every edit of a setting on screen counts as unsaved, until "Annulla" or a load puts the
// configuration back; the keyboard template counts for the profile, not for the settings.
TEST_F(Settings, EveryEditOfASettingCountsAsUnsaved) {
  Start();
  // In the stored layout both password fields are enabled.
  EXPECT_TRUE(w->optionsTab()->passwordEdit->isEnabled());
  EXPECT_FALSE(w->ChangesPending());
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"TCP address", [this] { w->advancedTab()->tcpAddressEdit->setText("10.0.0.1"); }},
      {"keyboard output", [this] { w->keyboardTab()->sendKeysCheck->setChecked(false); }},
      {"TCP template", [this] { w->advancedTab()->tcpTemplateEdit->setPlainText("x"); }},
      {"UDP port", [this] { w->advancedTab()->udpPortSpin->setValue(4321); }},
      {"file name", [this] { w->fileTab()->fileNameEdit->setPlainText("uscita.txt"); }},
      {"file folder", [this] { w->fileTab()->fileFolderLabel->setText("/tmp"); }},
  };
  for (const auto& [what, edit] : edits) {
    edit();
    EXPECT_TRUE(w->ChangesPending()) << what;
    w->optionsTab()->optionsCancelButton->click();  // "Annulla"
    EXPECT_FALSE(w->ChangesPending()) << what;
  }
  w->keyboardTab()->keyboardTemplateEdit->setPlainText("x");
  EXPECT_FALSE(w->ChangesPending());
  EXPECT_FALSE(w->ProfileSaved());
  w->keyboardTab()->keyboardCancelButton->click();  // "Annulla" of the keyboard tab
  EXPECT_TRUE(w->ProfileSaved());
  // The password check box counts even when set back by hand.
  w->optionsTab()->passwordCheck->setChecked(true);
  EXPECT_TRUE(w->ChangesPending());
  EXPECT_TRUE(w->optionsTab()->lockAtStartCheck->isChecked());
  EXPECT_TRUE(w->optionsTab()->passwordEdit->isEnabled() && w->optionsTab()->repeatPasswordEdit->isEnabled());
  w->optionsTab()->passwordCheck->setChecked(false);
  EXPECT_TRUE(w->ChangesPending());
  EXPECT_FALSE(w->optionsTab()->passwordEdit->isEnabled() || w->optionsTab()->repeatPasswordEdit->isEnabled());
  w->optionsTab()->optionsCancelButton->click();
  EXPECT_FALSE(w->ChangesPending());
  // Loading a configuration that has the password on is no change of the user's.
  w->Manager()->Cfg.requirepwd = true;
  w->ConfigToControls();
  EXPECT_TRUE(w->optionsTab()->passwordCheck->isChecked());
  EXPECT_TRUE(w->optionsTab()->passwordEdit->isEnabled());
  EXPECT_FALSE(w->ChangesPending());
}

TEST_F(Settings, FirstRunConfigurationIsTheControlsAsLaidOut) {
  Start();
  ASSERT_FALSE(w->WasConfig());
  // The defaults, except where the controls' stored state differs: lower case off, the TCP and
  // UDP ports 1, "Disabilita modifiche quando viene chiusa la gestione" on, minimum time 1 ms.
  // Shown as the file would hold it.
  EXPECT_EQ(JoinTextLines(CfgFileLines(w->Manager()->Cfg)),
            "\n1\n0\n15\n0\n1\n0\n0\n127.0.0.1\n1\n0\n0\n\n\n0\n80\n"
            "\n\n0\n1\n0\n\n0\n0\n127.0.0.1\n1\n0\n0\n1\n1\n0\n\n");
  EXPECT_FALSE(w->Manager()->Cfg.autostart);
  EXPECT_FALSE(w->optionsTab()->autoStartCheck->isChecked());
  EXPECT_EQ(Str(w->advancedTab()->httpUrlLabel->text()), "http://<ip>:80/getcard");
  // The template editors keep their stored texts.
  for (QPlainTextEdit* m :
       {w->keyboardTab()->keyboardTemplateEdit, w->advancedTab()->tcpTemplateEdit, w->fileTab()->fileTemplateEdit,
        w->advancedTab()->httpTemplateEdit, w->advancedTab()->udpTemplateEdit})
    EXPECT_FALSE(m->toPlainText().isEmpty()) << Str(m->objectName());
  EXPECT_EQ(w->Manager()->Cfg.memotoudp, AnsiOf(w->advancedTab()->udpTemplateEdit->toPlainText()));
}

TEST_F(Settings, EveryShownSettingGoesToItsControlAndBack) {
  WriteConfig([](TTSCfg& c) {
    c.defaultprofile = "Ufficio";
    c.selectedreader = "Lettore A";
    c.selectedreaderNFC = "Lettore B";
    c.selectedcom = "ttyUSB7";
    c.sendemutas = false;
    c.pausechar = true;
    c.pausesec = 40;
    c.klowercase = true;
    c.sendtcp = true;
    c.tcpip = "10.0.0.5";
    c.tcpport = 9100;
    c.savefile = true;
    c.appendtofile = true;
    c.filefolder = "/tmp/uscita";
    c.filename = "{COGNOME}.txt";
    c.httpport = 8123;
    c.memotofile = "F\n";
    c.memototcp = "T1\nT2\n";
    c.memotohttp = "H\n";
    c.memotoudp = "U\n";
    c.modifichedisab = true;
    c.disabonclose = false;
    c.requirepwd = true;
    c.pwdmodifiche = "chiave";
    c.soundlettura = true;
    c.sendudp = true;
    c.udpip = "10.0.0.6";
    c.udpport = 9200;
    c.hideicon = true;
    c.usetimerinterread = true;
    c.timeinterread = 2500;
  });
  const std::string before = ReadFileBytes(CfgPath());
  Start();
  EXPECT_EQ(w->keyboardTab()->keyPauseSpin->value(), 40);
  EXPECT_EQ(w->advancedTab()->udpPortSpin->value(), 9200);
  EXPECT_EQ(Str(w->optionsTab()->secondChipReaderCombo->currentText()), "Lettore B");
  EXPECT_EQ(Str(w->advancedTab()->tcpTemplateEdit->toPlainText()), "T1\nT2\n");
  // Saved again without a change: the same file, byte for byte.
  w->saveChanges();
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
  EXPECT_EQ(ReadFileBytes(CfgPath()), before);
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "tcp.dfx"), "T1\nT2\n");
}

TEST_F(Settings, StoredPasswordShowsAsEmptyFieldsWithAHintAndStaysUntilOneIsTyped) {
  const QString hint = "Password impostata: lasciare vuoto per mantenerla";
  WriteConfig([](TTSCfg& c) {
    c.requirepwd = true;
    c.modifichedisab = true;
    c.pwdmodifiche = "chiave";
  });
  const std::string storedHash = ReadBack().pwdmodifiche;
  ASSERT_TRUE(IsEditPasswordHash(storedHash));
  Start();
  for (QLineEdit* e : {w->optionsTab()->passwordEdit, w->optionsTab()->repeatPasswordEdit}) {
    EXPECT_TRUE(e->text().isEmpty()) << Str(e->objectName());
    EXPECT_EQ(e->placeholderText(), hint) << Str(e->objectName());
  }
  AnswerPrompt("chiave", true);
  w->editLockAction->trigger();
  ASSERT_TRUE(w->EditsEnabled());

  // Saved without typing: the stored password stays as it was.
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front();
  EXPECT_EQ(ReadBack().pwdmodifiche, storedHash);
  const std::string savedFile = ReadFileBytes(CfgPath());
  EXPECT_TRUE(w->optionsTab()->passwordEdit->text().isEmpty());
  EXPECT_EQ(w->optionsTab()->repeatPasswordEdit->placeholderText(), hint);

  // Typed in one field only: the two differ, nothing is saved.
  QTest::keyClicks(w->optionsTab()->passwordEdit, "nuova");
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Le due password inserite non coincidono"}));
  EXPECT_EQ(ReadFileBytes(CfgPath()), savedFile);

  // Typed in both: it replaces the stored one, and the fields are empty again.
  QTest::keyClicks(w->optionsTab()->repeatPasswordEdit, "nuova");
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_EQ(boxes.messages.size(), 1u);
  const TTSCfg c = ReadBack();
  EXPECT_TRUE(CheckEditPassword(c, "nuova"));
  EXPECT_FALSE(CheckEditPassword(c, "chiave"));
  EXPECT_TRUE(w->optionsTab()->passwordEdit->text().isEmpty() && w->optionsTab()->repeatPasswordEdit->text().isEmpty());
  EXPECT_EQ(w->optionsTab()->passwordEdit->placeholderText(), hint);
  // "Annulla" empties typed fields too.
  QTest::keyClicks(w->optionsTab()->passwordEdit, "altra");
  w->optionsTab()->optionsCancelButton->click();
  EXPECT_TRUE(w->optionsTab()->passwordEdit->text().isEmpty());
  EXPECT_TRUE(CheckEditPassword(w->Manager()->Cfg, "nuova"));
}

TEST_F(Settings, WithoutAStoredPasswordTheFieldsHaveNoHint) {
  Start();
  for (QLineEdit* e : {w->optionsTab()->passwordEdit, w->optionsTab()->repeatPasswordEdit}) {
    EXPECT_TRUE(e->text().isEmpty());
    EXPECT_TRUE(e->placeholderText().isEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// Questions about unsaved changes

TEST_F(Settings, LockingWithUnsavedChangesAsksAndYesSavesWhatIsOnScreen) {
  Start();
  ASSERT_TRUE(w->EditsEnabled());
  w->optionsTab()->passwordCheck->setChecked(true);
  w->optionsTab()->passwordEdit->setText("uno");
  w->optionsTab()->repeatPasswordEdit->setText("due");
  boxes.answer = TAnswer::Cancel;
  w->editLockAction->trigger();
  EXPECT_TRUE(w->EditsEnabled());
  ASSERT_EQ(boxes.questions.size(), 1u);
  EXPECT_EQ(Str(boxes.questions[0]), "Salvare le modifiche effettuate?");
  // Yes with fields that do not pass: the reason is shown, nothing saved, editing stays on.
  boxes.answer = TAnswer::Yes;
  w->editLockAction->trigger();
  EXPECT_TRUE(w->EditsEnabled());
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Le due password inserite non coincidono"}));
  EXPECT_FALSE(fs::exists(CfgPath()));
  EXPECT_TRUE(w->ChangesPending());
  // Yes with good fields: saved as "Salva" saves, then locked.
  w->optionsTab()->repeatPasswordEdit->setText("uno");
  w->editLockAction->trigger();
  EXPECT_FALSE(w->EditsEnabled());
  EXPECT_FALSE(w->ChangesPending());
  TTSCfg c = ReadBack();
  EXPECT_TRUE(c.requirepwd);
  EXPECT_TRUE(CheckEditPassword(c, "uno"));
  EXPECT_NE(Log().find(" Impostazioni salvate"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Device lists

TEST_F(Settings, DeviceListsKeepTheSavedChoiceOnlyAtTheFirstStart) {
  Start();
  const fs::path dev = home.path() / "dev";
  fs::create_directories(dev);
  for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyUSB0", "ttyBluetooth0", "null"})
    WriteFileBytes(dev / n, "");
  w->Manager()->BadgeReader().SetDevDir(dev.string());
  TTSCfg& c = w->Manager()->Cfg;
  c.selectedcom = "ttyUSB9";  // unplugged
  c.selectedreader = "Lettore Fantasma";
  c.selectedreaderNFC = "Lettore Fantasma 2";

  w->RefreshDeviceLists(true);
  EXPECT_EQ(Items(w->optionsTab()->badgePortCombo),
            (std::vector<std::string>{"ttyUSB9", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0"}));
  EXPECT_EQ(Str(w->optionsTab()->badgePortCombo->currentText()), "ttyUSB9");
  EXPECT_EQ(Str(w->optionsTab()->chipReaderCombo->itemText(0)), "Lettore Fantasma");
  EXPECT_EQ(w->optionsTab()->chipReaderCombo->currentIndex(), 0);
  EXPECT_EQ(Str(w->optionsTab()->secondChipReaderCombo->currentText()), "Lettore Fantasma 2");

  // "Aggiorna Lista": a missing port gives way to the first one found, a missing reader to none.
  w->optionsTab()->refreshPortsButton->click();
  EXPECT_EQ(Items(w->optionsTab()->badgePortCombo),
            (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0"}));
  EXPECT_EQ(Str(w->optionsTab()->badgePortCombo->currentText()), "ttyUSB0");
  EXPECT_EQ(w->optionsTab()->chipReaderCombo->findText("Lettore Fantasma"), -1);
  EXPECT_EQ(w->optionsTab()->chipReaderCombo->currentIndex(), -1);
  EXPECT_EQ(w->optionsTab()->secondChipReaderCombo->currentIndex(), -1);
  EXPECT_EQ(c.selectedcom, "ttyUSB9");  // nothing reaches the configuration before "Salva"

  // The saved name is found without regard to letter case.
  c.selectedcom = "TTYUSB2";
  w->optionsTab()->refreshChipReadersButton->click();
  EXPECT_EQ(Str(w->optionsTab()->badgePortCombo->currentText()), "ttyUSB2");

  w->optionsTab()->optionsSaveButton->click();
  EXPECT_EQ(ReadBack().selectedcom, "ttyUSB2");

  // No port at all: nothing selected, and nothing stored.
  fs::remove_all(dev);
  fs::create_directories(dev);
  w->optionsTab()->refreshPortsButton->click();
  EXPECT_EQ(w->optionsTab()->badgePortCombo->count(), 0);
  w->optionsTab()->optionsSaveButton->click();
  EXPECT_EQ(ReadBack().selectedcom, "");
  EXPECT_TRUE(boxes.messages.empty());
}

// ---------------------------------------------------------------------------------------------
// Folder chooser

TEST_F(Settings, FolderChooserSetsTheFolderOnlyWhenOneIsChosen) {
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  Start();
  const fs::path chosen = home.path() / "Cartella Uscita";
  fs::create_directories(chosen);
  w->fileTab()->fileFolderLabel->setText("/tmp");

  QString title;
  WhenModalOf<QFileDialog>([&](QFileDialog* d) {
    title = d->windowTitle();
    d->reject();
  });
  w->fileTab()->chooseFolderButton->click();
  EXPECT_EQ(Str(title), "Seleziona Cartella");
  EXPECT_EQ(Str(w->fileTab()->fileFolderLabel->text()), "/tmp");

  QString startDir;
  WhenModalOf<QFileDialog>([&](QFileDialog* d) {
    startDir = d->directory().absolutePath();
    d->setDirectory(QString::fromStdString(chosen.string()));
    static_cast<QDialog*>(d)->accept();
  });
  w->fileTab()->chooseFolderButton->click();
  EXPECT_EQ(Str(startDir), "/tmp");  // opens on the folder in use
  EXPECT_EQ(Str(w->fileTab()->fileFolderLabel->text()), chosen.string());
  EXPECT_EQ(w->Manager()->Cfg.filefolder, "");  // taken over only by "Salva"

  // A folder name that the 8-bit configuration cannot hold is refused.
  const fs::path cyr = home.path() / "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // Cyrillic
  fs::create_directories(cyr);
  WhenModalOf<QFileDialog>([&](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(cyr.string()));
    static_cast<QDialog*>(d)->accept();
  });
  w->fileTab()->chooseFolderButton->click();
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].rfind(Utf8ToAnsi("Il nome della cartella contiene caratteri non gestiti: "), 0), 0u)
      << boxes.messages[0];
  EXPECT_EQ(Log().find("ERROR"), std::string::npos);
  EXPECT_EQ(Str(w->fileTab()->fileFolderLabel->text()), chosen.string());
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

// ---------------------------------------------------------------------------------------------
// Loading: the start profile

TEST_F(Settings, StartProfileIsTheDefaultElseTheFirstElseTheEditorsText) {
  struct Case {
    std::vector<std::string> profiles;
    std::string defaultprofile;
    std::string expected;  // profile made current; empty: none
  } cases[] = {
      {{"Uno", "Due"}, "due", "Due"},
      {{"Uno", "Due"}, "manca", "Uno"},
      {{"Uno", "Due"}, "", "Uno"},
      {{}, "", ""},
  };
  for (const Case& k : cases) {
    TempHome h;
    TTSConfigStore store(TTS_LinuxInterface::DataPath());
    TProfileList pl;
    for (const auto& p : k.profiles) store.SaveProfile(pl, p, 0, {"profilo " + p + "{ENTER}"});
    WriteConfig([&](TTSCfg& c) { c.defaultprofile = k.defaultprofile; });
    Start();
    EXPECT_EQ(w->ProfileName(), k.expected) << k.defaultprofile;
    if (k.expected.empty()) {
      // The editor's stored text is the keyboard template.
      ASSERT_FALSE(w->keyboardTab()->keyboardTemplateEdit->toPlainText().isEmpty());
      EXPECT_EQ(w->Manager()->stringtokeyb,
                JoinTemplateLines(AnsiLines(w->keyboardTab()->keyboardTemplateEdit->toPlainText())));
    } else {
      EXPECT_EQ(Str(w->keyboardTab()->keyboardTemplateEdit->toPlainText()), "profilo " + k.expected + "{ENTER}");
      EXPECT_EQ(w->Manager()->stringtokeyb, "profilo " + k.expected + "{ENTER}");
    }
    form.reset();
    w = nullptr;
  }
}

TEST_F(Settings, UnreadableConfigurationIsShownAndTheWindowStillWorks) {
  // There, but it cannot be opened: a link to itself. (Anything there that is no regular file,
  // such as a folder, reads as missing instead.)
  fs::create_directories(CfgPath().parent_path());
  fs::create_symlink(CfgPath().filename(), CfgPath());
  Start();
  ASSERT_EQ(boxes.errors.size(), 1u);
  EXPECT_FALSE(boxes.errors[0].isEmpty());
  EXPECT_FALSE(w->WasConfig());
  EXPECT_TRUE(w->logTimer->isActive());
  // Loading ended: the password check box counts as the user's change again.
  w->optionsTab()->passwordCheck->setChecked(!w->optionsTab()->passwordCheck->isChecked());
  EXPECT_TRUE(w->ChangesPending());
}

// ---------------------------------------------------------------------------------------------
// Failures while saving

TEST_F(Settings, SalvaThatCannotWriteOrRestartIsLoggedAndNotReportedAsSaved) {
  Start();
  // The configuration file's place is taken by a folder: it cannot be replaced.
  fs::create_directories(CfgPath());
  w->optionsTab()->optionsSaveButton->click();
  ASSERT_EQ(boxes.messages.size(), 1u);
  std::string log = Log();
  EXPECT_NE(log.find(" ERROR: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Impostazioni salvate"), std::string::npos);
  fs::remove(CfgPath());

  // An HTTP port already taken: the file is written, the restart fails.
  uint16_t port = 0;
  const int s = ListenAnywhere(port);
  ASSERT_GE(s, 0);
  w->advancedTab()->httpCheck->setChecked(true);
  w->advancedTab()->httpPortSpin->setValue(port);
  w->advancedTab()->httpSaveButton->click();
  ::close(s);
  ASSERT_EQ(boxes.messages.size(), 2u);
  EXPECT_NE(boxes.messages[1].find(std::to_string(port)), std::string::npos) << boxes.messages[1];
  log = Log();
  EXPECT_EQ(log.find("Impostazioni salvate"), std::string::npos);
  EXPECT_EQ(ReadBack().httpport, port);
  EXPECT_TRUE(w->cardTimer->isActive());  // only the HTTP output is missing

  // The other program has let the port go: the next "Salva" takes it.
  w->advancedTab()->httpSaveButton->click();
  EXPECT_EQ(boxes.messages.size(), 2u);
  EXPECT_TRUE(w->Manager()->HttpServer().Active());
  EXPECT_EQ(w->Manager()->HttpServer().BoundPort(), port);
}

// ---------------------------------------------------------------------------------------------
// Event-log view

TEST_F(Settings, AzzeraEmptiesTheViewOnly) {
  Start();
  w->logTimer->stop();
  LogMessage("prima");
  w->refreshLog();
  ASSERT_NE(Str(w->logTab()->logEdit->toPlainText()).find("prima"), std::string::npos);
  LogMessage("dopo");  // still pending when the view is emptied
  w->logTab()->clearLogButton->click();
  EXPECT_TRUE(w->logTab()->logEdit->toPlainText().isEmpty());
  w->refreshLog();
  const std::string v = Str(w->logTab()->logEdit->toPlainText());
  EXPECT_NE(v.find("dopo"), std::string::npos);
  EXPECT_EQ(v.find("prima"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Edit lock

TEST_F(Settings, LockCoversTheElevenPanelsAndTheProfileMenu) {
  Start();
  ASSERT_TRUE(w->EditsEnabled());
  const std::vector<QWidget*> panels = {w->keyboardTab()->keyboardTemplatePanel,
                                        w->keyboardTab()->keyboardBarPanel,
                                        w->fileTab()->fileTemplatePanel,
                                        w->fileTab()->fileBarPanel,
                                        w->advancedTab()->tcpTemplatePanel,
                                        w->advancedTab()->tcpBarPanel,
                                        w->advancedTab()->udpTemplatePanel,
                                        w->advancedTab()->udpBarPanel,
                                        w->advancedTab()->httpTemplatePanel,
                                        w->advancedTab()->httpBarPanel,
                                        w->optionsTab()->optionsPanel};
  w->pagesTabWidget->setCurrentIndex(0);
  EXPECT_TRUE(w->profilesMenu->isEnabled());
  w->pagesTabWidget->setCurrentIndex(3);
  EXPECT_FALSE(w->profilesMenu->isEnabled());  // only on "Emulazione tastiera"

  w->editLockAction->trigger();
  ASSERT_FALSE(w->EditsEnabled());
  EXPECT_EQ(Str(w->editLockAction->text()), "Abilita modifiche");
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: DISABILITATE");
  for (QWidget* p : panels) EXPECT_FALSE(p->isEnabled()) << Str(p->objectName());
  for (int i = 0; i < w->pagesTabWidget->count(); ++i) {
    w->pagesTabWidget->setCurrentIndex(i);  // the tabs still switch
    EXPECT_EQ(w->pagesTabWidget->currentIndex(), i);
    EXPECT_FALSE(w->profilesMenu->isEnabled()) << i;
  }
  // Not covered: the card display, the log view and its "Azzera", the rest of the menu.
  EXPECT_TRUE(w->cardTab()->isEnabled());
  EXPECT_TRUE(w->logTab()->logEdit->isEnabled());
  EXPECT_TRUE(w->logTab()->clearLogButton->isEnabled());
  EXPECT_TRUE(w->suspendAction->isEnabled());
  EXPECT_TRUE(w->backupAction->isEnabled());

  w->editLockAction->trigger();  // no password required
  ASSERT_TRUE(w->EditsEnabled());
  EXPECT_EQ(Str(w->editLockAction->text()), "Disabilita modifiche");
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: ABILITATE");
  for (QWidget* p : panels) EXPECT_TRUE(p->isEnabled()) << Str(p->objectName());
  EXPECT_FALSE(w->profilesMenu->isEnabled());  // still on the last tab
  w->pagesTabWidget->setCurrentIndex(0);
  EXPECT_TRUE(w->profilesMenu->isEnabled());
  EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(Settings, PasswordPromptOpensEmptyAndAnEmptyStoredPasswordAcceptsBlanks) {
  WriteConfig([](TTSCfg& c) {
    c.requirepwd = true;
    c.modifichedisab = true;
    c.pwdmodifiche = "chiave";
  });
  Start();
  ASSERT_FALSE(w->EditsEnabled());  // locked at start, no prompt
  QString seen = "not shown";
  AnswerPrompt("sbagliata", true, &seen);
  w->editLockAction->trigger();
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_FALSE(w->EditsEnabled());
  EXPECT_EQ(boxes.messages, (std::vector<std::string>{"Password errata"}));
  seen = "not shown";
  AnswerPrompt(" chiave\t", true, &seen);
  w->editLockAction->trigger();
  EXPECT_TRUE(seen.isEmpty());  // also after a failed attempt
  EXPECT_TRUE(w->EditsEnabled());

  // An empty stored password: an empty prompt or one of blanks unlocks.
  w->Manager()->Cfg.pwdmodifiche.clear();
  for (const char* typed : {"", "   "}) {
    w->editLockAction->trigger();
    ASSERT_FALSE(w->EditsEnabled());
    AnswerPrompt(typed, true);
    w->editLockAction->trigger();
    EXPECT_TRUE(w->EditsEnabled()) << "[" << typed << "]";
  }
  EXPECT_EQ(boxes.messages.size(), 1u);
}

TEST_F(Settings, FirstStartUnlocksWithoutAPasswordUnlessEditingStaysOff) {
  WriteConfig([](TTSCfg& c) {
    c.requirepwd = true;
    c.modifichedisab = false;  // a file written by hand: the window never saves this pair
    c.pwdmodifiche = "chiave";
  });
  CreateDialogForms();
  bool prompted = false;
  WhenModalOf<TFrmPwd>([&](TFrmPwd* d) {
    prompted = true;
    d->cancelButton->click();
  });
  Start();  // the start has unlocked (or asked) by the time it is over
  EXPECT_TRUE(w->EditsEnabled());
  EXPECT_FALSE(prompted);
  EXPECT_EQ(Str(w->editLockLabel->text()), "MODIFICHE: ABILITATE");
  if (!prompted) {
    // The poller is still waiting: let it answer a prompt of our own.
    w->Manager()->Cfg.requirepwd = true;
    w->editLockAction->trigger();
    w->editLockAction->trigger();
    EXPECT_TRUE(prompted);
    EXPECT_FALSE(w->EditsEnabled());  // cancelled: stays locked, nothing shown
    EXPECT_TRUE(boxes.messages.empty());
  }
}

}  // namespace
