// The management window's settings: checks, controls to and from the configuration, load and
// save, the "Salva"/"Annulla" buttons, the device lists, the edit lock and the folder chooser for
// the file output.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QString>
#include <QTabWidget>
#include <stdexcept>

#include "AppDialogs.h"
#include "AppText.h"
#include "SettingsBindings.h"
#include "UMainKorvane.h"
#include "UMainKorvaneUi.h"
#include "badge/BRU53BadgeReader.h"
#include "badge/SerialPorts.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/uPwd.h"
#include "log/UTSLog.h"
#include "tabs/AdvancedTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/OptionsTab.h"

using mainwin::EditorLines;
using mainwin::FindEntry;
using mainwin::MakeIcon;
using mainwin::RefuseUnkeptCharacters;
using mainwin::SetEntries;

// Each failed check throws at once, so only the first problem found is reported. Network and file
// checks apply only to outputs whose check box is on.
void TFrmMainKorvane::ValidateSettings() {
  auto fail = [](const char* msg) { throw EDontLogException(msg); };
  auto badIp = [](const QLineEdit* e) {
    std::string ip = AnsiTrim(AnsiOf(e->text()));
    // Only an empty or all-zero address is refused; no other address syntax is checked here.
    return ip.empty() || ip == "0.0.0.0";
  };
  if (advancedTab_->tcpCheck->isChecked()) {
    if (badIp(advancedTab_->tcpAddressEdit)) fail("Indirizzo IP del Server TCP non valido");
    if (advancedTab_->tcpPortSpin->value() == 0) fail("Porta del Server TCP non valida");
  }
  if (advancedTab_->udpCheck->isChecked()) {
    if (badIp(advancedTab_->udpAddressEdit)) fail("Indirizzo IP del Server UDP non valido");
    if (advancedTab_->udpPortSpin->value() == 0) fail("Porta del Server UDP non valida");
  }
  if (advancedTab_->httpCheck->isChecked() && advancedTab_->httpPortSpin->value() == 0) fail("Porta HTTP non valida");
  if (fileTab_->saveFileCheck->isChecked()) {
    // The folder is read from the label that the folder chooser fills, not from an edit field.
    if (AnsiTrim(AnsiOf(fileTab_->fileFolderLabel->text())).empty())
      fail("Cartella per salvataggio su file non valida");
    if (AnsiTrim(AnsiOf(fileTab_->fileNameEdit->toPlainText())).empty())
      fail("Nome file per salvataggio su file non valido");
  }
  // The two passwords are compared untrimmed and only while protection is on. Two empty fields
  // pass and keep the stored password.
  if (optionsTab_->passwordCheck->isChecked() &&
      optionsTab_->passwordEdit->text() != optionsTab_->repeatPasswordEdit->text())
    fail("Le due password inserite non coincidono");
  // "Salva" saves every template, the current profile's too.
  RefuseUnkeptCharacters({{"Emulazione tastiera", keyboardTab_->keyboardTemplateEdit},
                          {"File di testo", fileTab_->fileTemplateEdit},
                          {"Nome File", fileTab_->fileNameEdit},
                          {"TCP Client", advancedTab_->tcpTemplateEdit},
                          {"Http Server", advancedTab_->httpTemplateEdit},
                          {"UDP Client", advancedTab_->udpTemplateEdit}});
}

namespace {

// The hint in the password fields while a password is stored.
const char kPasswordSetHint[] = "Password impostata: lasciare vuoto per mantenerla";

}  // namespace

void TFrmMainKorvane::ControlsToConfig() {
  TTSCfg& c = TSManager->Cfg;
  // This is forced before the bindings store, so the configuration written below already has
  // lock-at-start set.
  if (optionsTab_->passwordCheck->isChecked()) optionsTab_->lockAtStartCheck->setChecked(true);
  for (const TSettingBinding& b : SettingBindings(*this)) b.store(c);
  // The second reader is stored empty when it is the same as the first. Picking "R1" in both
  // combos saves only the first.
  if (c.selectedreaderNFC == c.selectedreader) c.selectedreaderNFC.clear();
  // The fields show no password: left empty they keep the stored one; a typed one replaces it,
  // hashed at once so that the clear text goes no further.
  const std::string typed = AnsiTrim(AnsiOf(optionsTab_->passwordEdit->text()));
  // A hash is stored only for a non-empty typed password.
  if (!typed.empty()) c.pwdmodifiche = HashEditPassword(typed);
}

void TFrmMainKorvane::ConfigToControls() {
  // isloading must stay true until SetChangesPending(false) below, so that the call takes the
  // settings baseline. The catch clears the flag again before rethrowing.
  isloading = true;
  try {
    const TTSCfg& c = TSManager->Cfg;
    for (const TSettingBinding& b : SettingBindings(*this)) b.load(c);
    // The hint appears only when a hashed password is stored; otherwise the placeholder is
    // cleared.
    const QString hint = c.pwdmodifiche.empty() ? QString() : QString(kPasswordSetHint);
    for (QLineEdit* e : {optionsTab_->passwordEdit, optionsTab_->repeatPasswordEdit}) {
      e->clear();
      e->setPlaceholderText(hint);
    }
    advancedTab_->ShowHttpUrl();
    // The template editors, just filled from the configuration, are handed to the manager line by
    // line.
    TSManager->getStringToTcp(EditorLines(advancedTab_->tcpTemplateEdit));
    TSManager->getStringToFile(EditorLines(fileTab_->fileTemplateEdit));
    TSManager->getStringToHttp(EditorLines(advancedTab_->httpTemplateEdit));
    TSManager->getStringToUDP(EditorLines(advancedTab_->udpTemplateEdit));
    SetChangesPending(false);
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
}

bool TFrmMainKorvane::LoadSettings() {
  // isloading is cleared again if LoadConfig or ControlsToConfig throws, as in ConfigToControls.
  isloading = true;
  SetProfileSaved(true);
  bool found = false;
  try {
    found = TSManager->LoadConfig();
    // With no saved configuration found, the controls as they stand are written into the
    // configuration.
    if (!found) ControlsToConfig();
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
  DebugLogEnabled.store(TSManager->Cfg.advchiplog);

  const TProfileList& pl = TSManager->profiles;
  // The profile is chosen in this order: the current name if it still exists, else the default
  // profile, else the first in the list, else none. For example, with a deleted current profile
  // and no default, list entry 0 is used.
  int pos = profilename.empty() ? -1 : pl.IndexOf(profilename);
  if (pos < 0 && !TSManager->Cfg.defaultprofile.empty()) pos = pl.IndexOf(TSManager->Cfg.defaultprofile);
  if (pos < 0 && !pl.Empty()) pos = 0;
  // With no profile at all, the keyboard editor's text and its unkept characters go to the
  // manager.
  if (pos >= 0) SwitchToProfile(pl.Name(pos));
  else
    TSManager->getStringToKeyb(EditorLines(keyboardTab_->keyboardTemplateEdit),
                               UnkeptChars(keyboardTab_->keyboardTemplateEdit->toPlainText()));

  // isloading is already false here, so SetChangesPending(false) does not retake the settings
  // baseline; the baseline from the last ConfigToControls stays.
  SetProfileSaved(true);
  SetChangesPending(false);
  return found;
}

void TFrmMainKorvane::SaveSettings(bool withProfile) {
  if (withProfile) saveProfile();
  TSManager->SaveConfig();
  SetChangesPending(false);
}

// Settings are asked about first unless profileOnly is set, then the profile's template. Cancel at
// either question returns false.
bool TFrmMainKorvane::ConfirmSave(bool profileOnly) {
  if (!profileOnly && ChangesPending()) {
    switch (TAppDialogs::AskYesNoCancel("Salvare le modifiche effettuate?")) {
      case TAnswer::Cancel:
        return false;
      // saveChanges may throw on invalid settings. The exception leaves ConfirmSave, so the
      // caller's command does not go on.
      case TAnswer::Yes:
        // The edits on screen are what the user means to keep: checked and saved as "Salva" does.
        saveChanges();
        return true;
      default:
        // "No" reloads the controls from the configuration, dropping the edits on screen.
        ConfigToControls();
        return true;
    }
  }
  if (!ProfileSaved()) {
    switch (TAppDialogs::AskYesNoCancel("Salvare le modifiche al profilo?")) {
      case TAnswer::Cancel:
        return false;
      case TAnswer::Yes:
        saveProfile();
        return true;
      default:
        // "No" marks the profile saved and switches to the same profile, which reads its template
        // again.
        SetProfileSaved(true);
        SwitchToProfile(profilename);
        return true;
    }
  }
  return true;
}

void TFrmMainKorvane::RefreshDeviceLists(bool keepSaved) {
  const TTSCfg& c = TSManager->Cfg;
  std::vector<std::string> list;
  ListSerialPorts(list, TSManager->BadgeReader().DevDir());  // the folder the reader opens from
  SetEntries(optionsTab_->badgePortCombo, list);
  // With keepSaved, a saved port missing from the list is inserted at the top so that it stays
  // selected.
  if (keepSaved && !c.selectedcom.empty() && FindEntry(optionsTab_->badgePortCombo, c.selectedcom) < 0)
    optionsTab_->badgePortCombo->insertItem(0, QAnsi(c.selectedcom));
  int com = FindEntry(optionsTab_->badgePortCombo, c.selectedcom);
  // If no port matches, the first port listed is chosen. The reader combos below have no such
  // fallback: an unmatched reader leaves index -1, that is, nothing selected.
  if (com < 0 && optionsTab_->badgePortCombo->count() > 0) com = 0;
  optionsTab_->badgePortCombo->setCurrentIndex(com);

  list.clear();
  TSManager->LoadSmartCardReaders(list);
  auto fill = [&](QComboBox* cb, const std::string& saved) {
    SetEntries(cb, list);
    if (keepSaved && !saved.empty() && FindEntry(cb, saved) < 0) cb->insertItem(0, QAnsi(saved));
    cb->setCurrentIndex(FindEntry(cb, saved));
  };
  fill(optionsTab_->chipReaderCombo, c.selectedreader);
  fill(optionsTab_->secondChipReaderCombo, c.selectedreaderNFC);
}

// Steps run in order: validate (which throws before anything is written), copy controls, save with
// the profile, reload, refresh controls and baseline, then restart the service.
void TFrmMainKorvane::saveChanges() {
  ValidateSettings();
  ControlsToConfig();
  SaveSettings(true);
  LoadSettings();
  ConfigToControls();
  StartService();
  LogMessage("Impostazioni salvate");
}

void TFrmMainKorvane::cancelKeyboardChanges() {
  keyboardTab_->keyboardTemplateEdit->setPlainText(QAnsi(TSManager->stringtokeyb));
  SetProfileSaved(true);
  ConfigToControls();
}

void TFrmMainKorvane::cancelChanges() { ConfigToControls(); }

void TFrmMainKorvane::togglePasswordProtection() {
  // Changes are marked pending only when the user toggles the check, not when a load sets it.
  SetChangesPending(!isloading);
  optionsTab_->passwordEdit->setEnabled(optionsTab_->passwordCheck->isChecked());
  optionsTab_->repeatPasswordEdit->setEnabled(optionsTab_->passwordCheck->isChecked());
  if (optionsTab_->passwordCheck->isChecked()) optionsTab_->lockAtStartCheck->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// Edit lock

bool TFrmMainKorvane::AskPassword() {
  CreateDialogForms();
  std::optional<std::string> typed = FrmPwd->Prompt();
  // A cancelled prompt returns false; a wrong password throws, so the lock stays.
  if (!typed) return false;
  if (CheckEditPassword(TSManager->Cfg, *typed)) return true;
  throw std::runtime_error("Password errata");
}

void TFrmMainKorvane::EnableEdits(bool force) {
  // force skips the password. Without force, the password is asked for only when the configuration
  // requires one.
  if (force || !TSManager->Cfg.requirepwd || AskPassword()) {
    fLockImageIndex = 1;
    editLockAction->setIcon(MakeIcon(1));
    editLockAction->setText("Disabilita modifiche");
    editLockLabel->setText("MODIFICHE: ABILITATE");
    SetEditPanelsEnabled(true);
  }
}

void TFrmMainKorvane::DisableEdits() {
  // Unsaved edits are asked about first. Cancel leaves editing enabled.
  if (!ConfirmSave(false)) return;
  fLockImageIndex = 0;
  editLockAction->setIcon(MakeIcon(0));
  editLockAction->setText("Abilita modifiche");
  editLockLabel->setText("MODIFICHE: DISABILITATE");
  SetEditPanelsEnabled(false);
}

void TFrmMainKorvane::SetEditPanelsEnabled(bool enabled) {
  for (QWidget* p : {keyboardTab_->keyboardTemplatePanel, keyboardTab_->keyboardBarPanel, fileTab_->fileTemplatePanel,
                     fileTab_->fileBarPanel, advancedTab_->tcpTemplatePanel, advancedTab_->tcpBarPanel,
                     advancedTab_->udpTemplatePanel, advancedTab_->udpBarPanel, advancedTab_->httpTemplatePanel,
                     advancedTab_->httpBarPanel, optionsTab_->optionsPanel})
    p->setEnabled(enabled);
  // Locking or unlocking also re-evaluates the "Profili" menu.
  enableProfilesMenu();
}

void TFrmMainKorvane::toggleEditLock() {
  // fLockImageIndex other than 0 means editing is enabled, so toggling disables it.
  if (fLockImageIndex != 0) DisableEdits();
  else EnableEdits(false);
}

void TFrmMainKorvane::enableProfilesMenu() {
  // "Profili" is usable only while editing is enabled and the keyboard tab (index 0) is the
  // current one.
  profilesMenu->setEnabled(fLockImageIndex > 0 && pagesTabWidget->currentIndex() == 0);
}
