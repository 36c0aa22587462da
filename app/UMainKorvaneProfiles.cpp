// The window's profile commands ("Profili" menu), and backup, restore, help and About.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>

#include "AppDialogs.h"
#include "AppText.h"
#include "BackupFileDialogs.h"
#include "KorvaneApplication.h"
#include "UMainKorvane.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/ModalResult.h"
#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/WebLinks.h"
#include "dialogs/uFrmProfili.h"
#include "log/UTSLog.h"
#include "os/TSOSInterface.h"
#include "tabs/KeyboardTab.h"

namespace {

// A command's notice that it is done (not an error).
void ShowNotice(const std::string& ansi) {
  TNoticeScope notice;
  if (OSInterface) OSInterface->MyShowMessage(ansi);
}

// A chosen file's name as the file system spells it.
std::string NativePath(const QString& file) { return QFile::encodeName(file).toStdString(); }

}  // namespace

void TFrmMainKorvane::ConnectProfileCommands() {
  auto item = [this](const char* name) {
    auto* a = mainMenu->findChild<QAction*>(name);
    Q_ASSERT(a);
    return a;
  };
  OnMenuCommand(item("newProfileAction"), [this] { newProfile(); });
  OnMenuCommand(saveProfileAsAction, [this] { saveProfileUnderName(); });
  OnMenuCommand(item("profilePropertiesAction"), [this] { editProfileProperties(); });
  OnMenuCommand(defaultProfileAction, [this] { toggleDefaultProfile(); });
  OnMenuCommand(manageProfilesAction, [this] { manageProfiles(); });
  OnMenuCommand(backupAction, [this] { backupSettings(); });
  OnMenuCommand(restoreAction, [this] { restoreSettings(); });
  OnMenuCommand(item("helpAction"), [this] { showHelp(); });
  OnMenuCommand(item("aboutAction"), [this] { showAbout(); });
}

// ---------------------------------------------------------------------------------------------
// Profiles

void TFrmMainKorvane::newProfile() {
  if (!ConfirmSave(true)) return;
  keyboardTab_->keyboardTemplateEdit->clear();
  SetProfileSaved(true);
  profilename.clear();
  defaultProfileAction->setChecked(false);
  // The manager's keyboard template follows the editor at the next save or switch.
  keyboardTab_->keyboardTemplateEdit->setFocus();
}

void TFrmMainKorvane::saveProfileUnderName() {
  RefuseUnkeptKeyboardTemplate();  // before the name is asked for
  std::string name;
  int32_t shortcut = 0;
  if (!AskProfileNameAndShortCut(TSManager->profiles, name, shortcut)) return;
  SaveProfileAs(AnsiTrim(name), shortcut);
}

void TFrmMainKorvane::editProfileProperties() {
  if (profilename.empty()) {
    saveProfileUnderName();
    return;
  }
  const QString text = keyboardTab_->keyboardTemplateEdit->toPlainText();
  TSManager->getStringToKeyb(AnsiLines(text), UnkeptChars(text));
  if (!EditProfile(profilename, *TSManager)) return;
  SaveSettings(false);  // the default profile's name may have changed
  RegisterProfileHotkeys();
  if (profilename.empty()) return;
  // Deleted: its text stays in the editor as the template, until a "Salva" stores it again, and
  // there is no saved template left to compare it with. Renamed or given another shortcut: the
  // profile is read again, after the question about edits to its template.
  if (TSManager->profiles.IndexOf(profilename) < 0) SetProfileSaved(true);
  SwitchToProfile(std::string(profilename));
}

void TFrmMainKorvane::toggleDefaultProfile() {
  TSManager->Cfg.defaultprofile = profilename;
  SaveSettings(false);
  defaultProfileAction->setChecked(true);
}

void TFrmMainKorvane::manageProfiles() {
  // The list may switch to another profile, rename or delete this one: edits to the current
  // template are asked about before it opens.
  if (!ConfirmSave(true)) return;
  std::string chosen;
  CreateDialogForms();
  FrmProfili->SetTSManager(TSManager.get());
  if (FrmProfili->exec() == kMrOk) chosen = FrmProfili->SelectedName();
  SaveSettings(false);
  SetProfileSaved(true);
  RegisterProfileHotkeys();
  if (!chosen.empty()) {
    SwitchToProfile(chosen);
  } else if (!profilename.empty()) {
    if (TSManager->profiles.IndexOf(profilename) >= 0) SwitchToProfile(std::string(profilename));
    else if (!TSManager->Cfg.defaultprofile.empty()) SwitchToProfile(std::string(TSManager->Cfg.defaultprofile));
  }
}

// ---------------------------------------------------------------------------------------------
// Backup, restore, help, About

void TFrmMainKorvane::backupSettings() {
  // What is backed up is what is saved: edits on screen are asked about first, as for a restore.
  if (!ConfirmSaveAll()) return;
  if (!TSManager->HasSavedConfig()) throw EDontLogException(kNoSavedSettings);
  const QString file = TBackupFileDialogs::SaveBackup(this);
  if (file.isEmpty()) return;
  TSManager->BackupConfig(NativePath(file));
  ShowNotice("Backup eseguito");
}

void TFrmMainKorvane::restoreSettings() {
  // The restore replaces the settings and the templates on screen.
  if (!ConfirmSaveAll()) return;
  const QString file = TBackupFileDialogs::OpenBackup(this);
  if (file.isEmpty()) return;
  if (TAppDialogs::AskOkCancel("procedere con il ripristino della configurazione contenuta in " + file + " ?") !=
      TAnswer::Ok)
    return;
  // The service keeps running meanwhile; a failure ends the command here, nothing reloaded.
  TSManager->RestoreConfig(NativePath(file));
  RegisterProfileHotkeys();
  LoadSettings();
  // As at the start: the restored port and readers stay chosen also when they are not plugged in
  // now, listed first, so that the next "Salva" keeps them.
  RefreshDeviceLists(true);
  ConfigToControls();
  LogMessage("Ripristinato backup " + AnsiOf(file));
  ShowNotice("Ripristino eseguito");
  StartService();
}

// The help page installed with the program, in the desktop's browser; a box when it cannot be shown.
void TFrmMainKorvane::showHelp() {
  OpenHelpPage(QFile::decodeName((paths_.helppath + kHelpPageName).c_str()),
               [](const QString& m) { TAppDialogs::ErrorBox(m); });
}

void TFrmMainKorvane::showAbout() { ShowAboutBox(); }
