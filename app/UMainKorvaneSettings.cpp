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

using mainwin::EditorLines;
using mainwin::FindEntry;
using mainwin::MakeIcon;
using mainwin::SetEntries;

void TFrmMainKorvane::ValidateSettings() {
  auto fail = [](const char* msg) { throw EDontLogException(msg); };
  auto badIp = [](const QLineEdit* e) {
    std::string ip = AnsiTrim(AnsiOf(e->text()));
    return ip.empty() || ip == "0.0.0.0";
  };
  if (tcpCheck->isChecked()) {
    if (badIp(tcpAddressEdit)) fail("Indirizzo IP del Server TCP non valido");
    if (tcpPortSpin->value() == 0) fail("Porta del Server TCP non valida");
  }
  if (udpCheck->isChecked()) {
    if (badIp(udpAddressEdit)) fail("Indirizzo IP del Server UDP non valido");
    if (udpPortSpin->value() == 0) fail("Porta del Server UDP non valida");
  }
  if (httpCheck->isChecked() && httpPortSpin->value() == 0) fail("Porta HTTP non valida");
  if (saveFileCheck->isChecked()) {
    if (AnsiTrim(AnsiOf(fileFolderLabel->text())).empty()) fail("Cartella per salvataggio su file non valida");
    if (AnsiTrim(AnsiOf(fileNameEdit->toPlainText())).empty()) fail("Nome file per salvataggio su file non valido");
  }
  if (passwordCheck->isChecked() && passwordEdit->text() != repeatPasswordEdit->text())
    fail("Le due password inserite non coincidono");
}

namespace {

// The hint in the password fields while a password is stored.
const char kPasswordSetHint[] = "Password impostata: lasciare vuoto per mantenerla";

}  // namespace

void TFrmMainKorvane::ControlsToConfig() {
  TTSCfg& c = TSManager->Cfg;
  if (passwordCheck->isChecked()) lockAtStartCheck->setChecked(true);
  for (const TSettingBinding& b : SettingBindings(*this)) b.store(c);
  if (c.selectedreaderNFC == c.selectedreader) c.selectedreaderNFC.clear();
  // The fields show no password: left empty they keep the stored one; a typed one replaces it,
  // hashed at once so that the clear text goes no further.
  const std::string typed = AnsiTrim(AnsiOf(passwordEdit->text()));
  if (!typed.empty()) c.pwdmodifiche = HashEditPassword(typed);
}

void TFrmMainKorvane::ConfigToControls() {
  isloading = true;
  try {
    const TTSCfg& c = TSManager->Cfg;
    for (const TSettingBinding& b : SettingBindings(*this)) b.load(c);
    const QString hint = c.pwdmodifiche.empty() ? QString() : QString(kPasswordSetHint);
    for (QLineEdit* e : {passwordEdit, repeatPasswordEdit}) {
      e->clear();
      e->setPlaceholderText(hint);
    }
    httpUrlLabel->setText(QString("http://<ip>:%1/getcard").arg(httpPortSpin->value()));
    TSManager->getStringToTcp(EditorLines(tcpTemplateEdit));
    TSManager->getStringToFile(EditorLines(fileTemplateEdit));
    TSManager->getStringToHttp(EditorLines(httpTemplateEdit));
    TSManager->getStringToUDP(EditorLines(udpTemplateEdit));
    SetChangesPending(false);
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
}

bool TFrmMainKorvane::LoadSettings() {
  isloading = true;
  SetProfileSaved(true);
  bool found = false;
  try {
    found = TSManager->LoadConfig();
    if (!found) ControlsToConfig();
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
  DebugLogEnabled.store(TSManager->Cfg.advchiplog);

  const TProfileList& pl = TSManager->profiles;
  int pos = profilename.empty() ? -1 : pl.IndexOf(profilename);
  if (pos < 0 && !TSManager->Cfg.defaultprofile.empty()) pos = pl.IndexOf(TSManager->Cfg.defaultprofile);
  if (pos < 0 && !pl.Empty()) pos = 0;
  if (pos >= 0) SwitchToProfile(pl.Name(pos));
  else TSManager->getStringToKeyb(EditorLines(keyboardTemplateEdit));

  SetProfileSaved(true);
  SetChangesPending(false);
  return found;
}

void TFrmMainKorvane::SaveSettings(bool withProfile) {
  if (withProfile) saveProfile();
  TSManager->SaveConfig();
  SetChangesPending(false);
}

bool TFrmMainKorvane::ConfirmSave(bool profileOnly) {
  if (!profileOnly && ChangesPending()) {
    switch (TAppDialogs::AskYesNoCancel("Salvare le modifiche effettuate?")) {
      case TAnswer::Cancel:
        return false;
      case TAnswer::Yes:
        // The edits on screen are what the user means to keep: checked and saved as "Salva" does.
        saveChanges();
        return true;
      default:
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
  SetEntries(badgePortCombo, list);
  if (keepSaved && !c.selectedcom.empty() && FindEntry(badgePortCombo, c.selectedcom) < 0)
    badgePortCombo->insertItem(0, QAnsi(c.selectedcom));
  int com = FindEntry(badgePortCombo, c.selectedcom);
  if (com < 0 && badgePortCombo->count() > 0) com = 0;
  badgePortCombo->setCurrentIndex(com);

  list.clear();
  TSManager->LoadSmartCardReaders(list);
  auto fill = [&](QComboBox* cb, const std::string& saved) {
    SetEntries(cb, list);
    if (keepSaved && !saved.empty() && FindEntry(cb, saved) < 0) cb->insertItem(0, QAnsi(saved));
    cb->setCurrentIndex(FindEntry(cb, saved));
  };
  fill(chipReaderCombo, c.selectedreader);
  fill(secondChipReaderCombo, c.selectedreaderNFC);
}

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
  keyboardTemplateEdit->setPlainText(QAnsi(TSManager->stringtokeyb));
  SetProfileSaved(true);
  ConfigToControls();
}

void TFrmMainKorvane::cancelChanges() { ConfigToControls(); }

void TFrmMainKorvane::togglePasswordProtection() {
  SetChangesPending(!isloading);
  passwordEdit->setEnabled(passwordCheck->isChecked());
  repeatPasswordEdit->setEnabled(passwordCheck->isChecked());
  if (passwordCheck->isChecked()) lockAtStartCheck->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// Edit lock

bool TFrmMainKorvane::AskPassword() {
  CreateDialogForms();
  std::optional<std::string> typed = FrmPwd->Prompt();
  if (!typed) return false;
  if (CheckEditPassword(TSManager->Cfg, *typed)) return true;
  throw std::runtime_error("Password errata");
}

void TFrmMainKorvane::EnableEdits(bool force) {
  if (force || !TSManager->Cfg.requirepwd || AskPassword()) {
    fLockImageIndex = 1;
    editLockAction->setIcon(MakeIcon(1));
    editLockAction->setText("Disabilita modifiche");
    editLockLabel->setText("MODIFICHE: ABILITATE");
    SetEditPanelsEnabled(true);
  }
}

void TFrmMainKorvane::DisableEdits() {
  if (!ConfirmSave(false)) return;
  fLockImageIndex = 0;
  editLockAction->setIcon(MakeIcon(0));
  editLockAction->setText("Abilita modifiche");
  editLockLabel->setText("MODIFICHE: DISABILITATE");
  SetEditPanelsEnabled(false);
}

void TFrmMainKorvane::SetEditPanelsEnabled(bool enabled) {
  for (QWidget* p : {keyboardTemplatePanel, keyboardBarPanel, fileTemplatePanel, fileBarPanel, tcpTemplatePanel,
                     tcpBarPanel, udpTemplatePanel, udpBarPanel, httpTemplatePanel, httpBarPanel, optionsPanel})
    p->setEnabled(enabled);
  enableProfilesMenu();
}

void TFrmMainKorvane::toggleEditLock() {
  if (fLockImageIndex != 0) DisableEdits();
  else EnableEdits(false);
}

void TFrmMainKorvane::enableProfilesMenu() {
  profilesMenu->setEnabled(fLockImageIndex > 0 && pagesTabWidget->currentIndex() == 0);
}

// ---------------------------------------------------------------------------------------------
// Folder chooser

bool TFrmMainKorvane::SelectFolder(const std::string& title, std::string& folder) {
  QFileDialog dlg(this);
  dlg.setObjectName("SelectFolderDialog");
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  if (!title.empty()) dlg.setWindowTitle(QAnsi(title));
  // Open where the output goes now, so a small change of folder is a short walk.
  const QString current = QAnsi(AnsiTrim(folder));
  if (!current.isEmpty() && QFileInfo(current).isDir()) dlg.setDirectory(current);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dlg.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  const QString path = chosen.front();
  // The configuration holds 8-bit text: a folder whose name it cannot hold would be saved as
  // another, non-existent folder and every card written there would be lost.
  const std::string ansi = AnsiOf(path);
  if (QAnsi(ansi) != path)
    throw EDontLogException(Utf8ToAnsi("Il nome della cartella contiene caratteri non gestiti: ") + ansi);
  folder = ansi;
  return true;
}

void TFrmMainKorvane::chooseFileFolder() {
  std::string folder = AnsiOf(fileFolderLabel->text());
  if (SelectFolder("Seleziona Cartella", folder)) fileFolderLabel->setText(QAnsi(folder));
}
