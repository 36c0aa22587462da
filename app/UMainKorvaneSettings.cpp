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
  if (ckSendTCP->isChecked()) {
    if (badIp(jvIPAddress1)) fail("Indirizzo IP del Server TCP non valido");
    if (eTCPPort->value() == 0) fail("Porta del Server TCP non valida");
  }
  if (ckSendUDP->isChecked()) {
    if (badIp(jvIPAddress2)) fail("Indirizzo IP del Server UDP non valido");
    if (eUDPPort->value() == 0) fail("Porta del Server UDP non valida");
  }
  if (ckHttp->isChecked() && eHttpPort->value() == 0) fail("Porta HTTP non valida");
  if (ckSaveFile->isChecked()) {
    if (AnsiTrim(AnsiOf(AdvDirectoryEdit1->text())).empty()) fail("Cartella per salvataggio su file non valida");
    if (AnsiTrim(AnsiOf(AdvMemo3->toPlainText())).empty()) fail("Nome file per salvataggio su file non valido");
  }
  if (ckPwd->isChecked() && ePwd1->text() != ePwd2->text()) fail("Le due password inserite non coincidono");
}

namespace {

// The hint in the password fields while a password is stored.
const char kPasswordSetHint[] = "Password impostata: lasciare vuoto per mantenerla";

}  // namespace

void TFrmMainKorvane::ControlsToConfig() {
  TTSCfg& c = TSManager->Cfg;
  if (ckPwd->isChecked()) ckModificheDisab->setChecked(true);
  for (const TSettingBinding& b : SettingBindings(*this)) b.store(c);
  if (c.selectedreaderNFC == c.selectedreader) c.selectedreaderNFC.clear();
  // The fields show no password: left empty they keep the stored one; a typed one replaces it,
  // hashed at once so that the clear text goes no further.
  const std::string typed = AnsiTrim(AnsiOf(ePwd1->text()));
  if (!typed.empty()) c.pwdmodifiche = HashEditPassword(typed);
}

void TFrmMainKorvane::ConfigToControls() {
  isloading = true;
  try {
    const TTSCfg& c = TSManager->Cfg;
    for (const TSettingBinding& b : SettingBindings(*this)) b.load(c);
    const QString hint = c.pwdmodifiche.empty() ? QString() : QString(kPasswordSetHint);
    for (QLineEdit* e : {ePwd1, ePwd2}) {
      e->clear();
      e->setPlaceholderText(hint);
    }
    lblhttp->setText(QString("http://<ip>:%1/getcard").arg(eHttpPort->value()));
    TSManager->getStringToTcp(EditorLines(Memo2));
    TSManager->getStringToFile(EditorLines(Memo3));
    TSManager->getStringToHttp(EditorLines(Memo4));
    TSManager->getStringToUDP(EditorLines(Memo5));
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
  else TSManager->getStringToKeyb(EditorLines(Memo1));

  SetProfileSaved(true);
  SetChangesPending(false);
  return found;
}

void TFrmMainKorvane::SaveSettings(bool withProfile) {
  if (withProfile) actSalvaProfiloExecute();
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
        Button1Click();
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
        actSalvaProfiloExecute();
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
  SetEntries(cbBruComs, list);
  if (keepSaved && !c.selectedcom.empty() && FindEntry(cbBruComs, c.selectedcom) < 0)
    cbBruComs->insertItem(0, QAnsi(c.selectedcom));
  int com = FindEntry(cbBruComs, c.selectedcom);
  if (com < 0 && cbBruComs->count() > 0) com = 0;
  cbBruComs->setCurrentIndex(com);

  list.clear();
  TSManager->LoadSmartCardReaders(list);
  auto fill = [&](QComboBox* cb, const std::string& saved) {
    SetEntries(cb, list);
    if (keepSaved && !saved.empty() && FindEntry(cb, saved) < 0) cb->insertItem(0, QAnsi(saved));
    cb->setCurrentIndex(FindEntry(cb, saved));
  };
  fill(cbSmartCardreaders, c.selectedreader);
  fill(cbNFC, c.selectedreaderNFC);
}

void TFrmMainKorvane::Button1Click() {
  ValidateSettings();
  ControlsToConfig();
  SaveSettings(true);
  LoadSettings();
  ConfigToControls();
  StartService();
  LogMessage("Impostazioni salvate");
}

void TFrmMainKorvane::Button2Click() {
  Memo1->setPlainText(QAnsi(TSManager->stringtokeyb));
  SetProfileSaved(true);
  ConfigToControls();
}

void TFrmMainKorvane::Button4Click() { ConfigToControls(); }

void TFrmMainKorvane::ckPwdChange() {
  SetChangesPending(!isloading);
  ePwd1->setEnabled(ckPwd->isChecked());
  ePwd2->setEnabled(ckPwd->isChecked());
  if (ckPwd->isChecked()) ckModificheDisab->setChecked(true);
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
    BloccoModifiche1->setIcon(MakeIcon(1));
    BloccoModifiche1->setText("Disabilita modifiche");
    Panel_3->setText("MODIFICHE: ABILITATE");
    SetEditPanelsEnabled(true);
  }
}

void TFrmMainKorvane::DisableEdits() {
  if (!ConfirmSave(false)) return;
  fLockImageIndex = 0;
  BloccoModifiche1->setIcon(MakeIcon(0));
  BloccoModifiche1->setText("Abilita modifiche");
  Panel_3->setText("MODIFICHE: DISABILITATE");
  SetEditPanelsEnabled(false);
}

void TFrmMainKorvane::SetEditPanelsEnabled(bool enabled) {
  for (QWidget* p : {Panel3, Panel2, Panel5, Panel7, Panel8, Panel11, Panel16, Panel17, Panel12, Panel14, Panel1})
    p->setEnabled(enabled);
  PageControl1Change();
}

void TFrmMainKorvane::BloccoModifiche1Click() {
  if (fLockImageIndex != 0) DisableEdits();
  else EnableEdits(false);
}

void TFrmMainKorvane::PageControl1Change() {
  Profili1->setEnabled(fLockImageIndex > 0 && PageControl1->currentIndex() == 0);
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

void TFrmMainKorvane::Button14Click() {
  std::string folder = AnsiOf(AdvDirectoryEdit1->text());
  if (SelectFolder("Seleziona Cartella", folder)) AdvDirectoryEdit1->setText(QAnsi(folder));
}
