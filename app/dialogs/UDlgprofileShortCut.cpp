/*
 * Edits a profile's name and its shortcut key in one dialog kept in DlgShortCut, which EditProfile
 * and AskProfileNameAndShortCut fill before each exec. Each caller refills the shortcut combo, and
 * RemoveShortCuts takes out the shortcuts that other profiles hold. Salva checks the name and
 * closes with Ok, Elimina closes with Abort, and Annulla closes with Cancel. The callers act on
 * that result, renaming, re-keying, saving or deleting through the TTSManager.
 */
#include "dialogs/UDlgprofileShortCut.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppDialogs.h"
#include "AppText.h"
#include "WindowPlacement.h"
#include "core/Ansi.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/ModalResult.h"
#include "dialogs/UShortCut.h"

TDlgShortCut* DlgShortCut = nullptr;

namespace {

// Takes 8-bit text, which goes to OSInterface unchanged.
void ShowMessage(const std::string& ansi) { OSInterface->MyShowMessage(ansi); }

// Characters a profile name must not carry into its file name and its line in "profiles.pcf".
std::string CleanProfileName(std::string s) {
  for (char& c : s) {
    switch (c) {
      case '.':
      case '?':
      case '$':
      case '&':
        c = ' ';
        break;
      case '*':
      case ',':
        c = '-';
        break;
      default:
        break;
    }
  }
  return s;
}

}  // namespace

TDlgShortCut::TDlgShortCut(QWidget* parent) : QDialog(parent) {
  setObjectName("DlgShortCut");
  setWindowTitle("Dati Profilo");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(334, 203);

  nameLabel = new QLabel("Nome profilo", this);
  nameLabel->setObjectName("nameLabel");
  profileNameEdit = new QLineEdit(this);
  profileNameEdit->setObjectName("profileNameEdit");
  shortcutLabel = new QLabel("Tasto rapido per selezionare questo profilo", this);
  shortcutLabel->setObjectName("shortcutLabel");
  shortcutCombo = new QComboBox(this);
  shortcutCombo->setObjectName("shortcutCombo");
  shortcutCombo->setMaxVisibleItems(20);
  saveButton = new QPushButton("Salva", this);
  saveButton->setObjectName("saveButton");
  // Enter in the name field triggers Salva; the other buttons are kept from becoming the default.
  saveButton->setDefault(true);
  cancelButton = new QPushButton("Annulla", this);
  cancelButton->setObjectName("cancelButton");
  cancelButton->setAutoDefault(false);
  deleteButton = new QPushButton("Elimina", this);
  deleteButton->setObjectName("deleteButton");
  deleteButton->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(deleteButton);
  buttons->addStretch(1);
  buttons->addWidget(saveButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLabel);
  layout->addWidget(profileNameEdit);
  layout->addSpacing(8);
  layout->addWidget(shortcutLabel);
  layout->addWidget(shortcutCombo);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // Salva goes through saveName, which may keep the dialog open. Annulla and Elimina close it at
  // once.
  connect(saveButton, &QPushButton::clicked, this, [this] { saveName(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { done(kMrCancel); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { done(kMrAbort); });
}

void TDlgShortCut::saveName() {
  // Trimmed again after cleaning, so that a name made only of cleaned characters counts as empty.
  std::string s = AnsiTrim(CleanProfileName(AnsiTrim(AnsiOf(profileNameEdit->text()))));
  // The cleaned name is written back, so the user sees it even when it is refused.
  profileNameEdit->setText(QAnsi(s));
  // For example, "  ..  " trims to "..", cleans to "  " and trims again to "", which is refused.
  if (s.empty()) {
    ShowMessage("selezionare un nome");
    return;
  }
  if (!IsValidProfileName(s)) {  // '/' or a control character: no file can carry that name
    ShowMessage("Nome profilo non valido: \"" + s + "\"");
    return;
  }
  done(kMrOk);
}

// For each profile that has a shortcut, that shortcut is removed from the combo box unless the
// profile is the one being edited. The edited profile's own shortcut is kept and selected.
void TDlgShortCut::RemoveShortCuts(const TProfileList& profiles) {
  if (profileNameEdit->text().isEmpty()) deleteButton->hide();
  const std::string name = AnsiTrim(AnsiOf(profileNameEdit->text()));
  int32_t keep = 0;
  for (const TProfileEntry& p : profiles) {
    if (p.shortcut == 0) continue;
    int found = -1;
    // The search runs from the end, so the last item with that code is the one found.
    for (int j = shortcutCombo->count() - 1; j >= 0; --j) {
      if (shortcutCombo->itemData(j).toInt() == p.shortcut) {
        found = j;
        break;
      }
    }
    if (found < 0) continue;
    if (!AnsiSameText(p.name, name)) shortcutCombo->removeItem(found);
    else keep = p.shortcut;
  }
  // When nothing is kept, or the kept code is missing from the combo box, the first entry is
  // selected.
  int sel = keep != 0 ? shortcutCombo->findData(static_cast<int>(keep)) : 0;
  shortcutCombo->setCurrentIndex(sel >= 0 ? sel : 0);
}

std::string TDlgShortCut::ProfileName() const { return AnsiTrim(AnsiOf(profileNameEdit->text())); }

void TDlgShortCut::SetProfileName(const std::string& name) { profileNameEdit->setText(QAnsi(name)); }

int32_t TDlgShortCut::SelectedShortCut() const { return ShortCutOfItem(shortcutCombo, shortcutCombo->currentIndex()); }

// idx is −1 when the old name is not in the list, and then Elimina is hidden. The function returns
// true after a save or a deletion, and false after Cancel or a declined deletion.
bool EditProfile(std::string& pfname, TTSManager& mgr) {
  CreateDialogForms();
  const std::string old = pfname;
  const int idx = mgr.profiles.IndexOf(old);
  FillShortCutList(DlgShortCut->shortcutCombo);
  DlgShortCut->SetProfileName(old);
  DlgShortCut->RemoveShortCuts(mgr.profiles);
  DlgShortCut->deleteButton->setVisible(idx >= 0);

  for (;;) {
    const int r = DlgShortCut->exec();
    if (r == kMrOk) {
      const std::string name = DlgShortCut->ProfileName();
      const int32_t code = DlgShortCut->SelectedShortCut();
      if (!AnsiSameText(old, name)) {
        // Taking another profile's name would put two profiles on one template file and
        // overwrite that profile's template: refused, and the dialog comes back.
        const int other = mgr.profiles.IndexOf(name);
        if (other >= 0 && other != idx) {
          ShowMessage("il profilo " + name + Utf8ToAnsi(" esiste già!"));
          // The dialog is shown again without being refilled, so it keeps what the user typed.
          continue;
        }
        // The data is renamed first. For a name that is not in the list, only the data and pfname
        // change.
        mgr.RenameProfileData(old, name);
        pfname = name;
        if (idx >= 0) {
          mgr.profiles.SetName(idx, name);
          mgr.profiles.SetShortcut(idx, code);
        }
        // The default profile follows the rename.
        if (old == mgr.Cfg.defaultprofile) mgr.Cfg.defaultprofile = name;
      } else {
        // Same name up to letter case: the list, the file and the default keep the old case.
        pfname = name;
        if (idx >= 0) mgr.profiles.SetShortcut(idx, code);
      }
      // Both branches write the profile list before returning.
      mgr.SaveProfiles();
      return true;
    }
    if (r == kMrAbort) {
      if (TAppDialogs::AskOkCancel(QAnsi("Eliminare il profilo " + old + "?")) != TAnswer::Ok) return false;
      if (idx >= 0) mgr.profiles.Delete(idx);
      // The list is written before the template goes, so a failed write loses no template.
      mgr.SaveProfiles();
      mgr.DeleteProfileData(old);
      if (old == mgr.Cfg.defaultprofile) mgr.Cfg.defaultprofile.clear();
      return true;
    }
    // Any other result, such as Cancel or the close box, changes nothing.
    return false;
  }
}

// On Ok, returns the name and the shortcut without checking whether another profile already has
// that name.
bool AskProfileNameAndShortCut(const TProfileList& profiles, std::string& name, int32_t& shortcut) {
  CreateDialogForms();
  FillShortCutList(DlgShortCut->shortcutCombo);
  DlgShortCut->RemoveShortCuts(profiles);
  // Saving under a name deletes nothing: "Elimina" would close the dialog without effect.
  DlgShortCut->deleteButton->hide();
  if (DlgShortCut->exec() != kMrOk) return false;
  name = DlgShortCut->ProfileName();
  shortcut = DlgShortCut->SelectedShortCut();
  return true;
}

void TDlgShortCut::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The dialog is placed again at each opening, after the base handling.
  CentreOnScreen(this);
}
