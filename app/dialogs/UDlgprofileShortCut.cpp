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

  Label1 = new QLabel("Nome profilo", this);
  Label1->setObjectName("Label1");
  eNameProfile = new QLineEdit(this);
  eNameProfile->setObjectName("eNameProfile");
  Label2 = new QLabel("Tasto rapido per selezionare questo profilo", this);
  Label2->setObjectName("Label2");
  cbShortCut = new QComboBox(this);
  cbShortCut->setObjectName("cbShortCut");
  cbShortCut->setMaxVisibleItems(20);
  Salva = new QPushButton("Salva", this);
  Salva->setObjectName("Salva");
  Salva->setDefault(true);
  Annulla = new QPushButton("Annulla", this);
  Annulla->setObjectName("Annulla");
  Annulla->setAutoDefault(false);
  btElimina = new QPushButton("Elimina", this);
  btElimina->setObjectName("btElimina");
  btElimina->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btElimina);
  buttons->addStretch(1);
  buttons->addWidget(Salva);
  buttons->addWidget(Annulla);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(eNameProfile);
  layout->addSpacing(8);
  layout->addWidget(Label2);
  layout->addWidget(cbShortCut);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(Salva, &QPushButton::clicked, this, [this] { SalvaClick(); });
  connect(Annulla, &QPushButton::clicked, this, [this] { done(kMrCancel); });
  connect(btElimina, &QPushButton::clicked, this, [this] { done(kMrAbort); });
}

void TDlgShortCut::SalvaClick() {
  // Trimmed again after cleaning, so that a name made only of cleaned characters counts as empty.
  std::string s = AnsiTrim(CleanProfileName(AnsiTrim(AnsiOf(eNameProfile->text()))));
  eNameProfile->setText(QAnsi(s));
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

void TDlgShortCut::RemoveShortCuts(const TProfileList& profiles) {
  if (eNameProfile->text().isEmpty()) btElimina->hide();
  const std::string name = AnsiTrim(AnsiOf(eNameProfile->text()));
  int32_t keep = 0;
  for (const TProfileEntry& p : profiles) {
    if (p.shortcut == 0) continue;
    int found = -1;
    for (int j = cbShortCut->count() - 1; j >= 0; --j) {
      if (cbShortCut->itemData(j).toInt() == p.shortcut) {
        found = j;
        break;
      }
    }
    if (found < 0) continue;
    if (!AnsiSameText(p.name, name)) cbShortCut->removeItem(found);
    else keep = p.shortcut;
  }
  int sel = keep != 0 ? cbShortCut->findData(static_cast<int>(keep)) : 0;
  cbShortCut->setCurrentIndex(sel >= 0 ? sel : 0);
}

std::string TDlgShortCut::ProfileName() const { return AnsiTrim(AnsiOf(eNameProfile->text())); }

void TDlgShortCut::SetProfileName(const std::string& name) { eNameProfile->setText(QAnsi(name)); }

int32_t TDlgShortCut::SelectedShortCut() const { return ShortCutOfItem(cbShortCut, cbShortCut->currentIndex()); }

bool EditProfile(std::string& pfname, TTSManager& mgr) {
  CreateDialogForms();
  const std::string old = pfname;
  const int idx = mgr.profiles.IndexOf(old);
  FillShortCutList(DlgShortCut->cbShortCut);
  DlgShortCut->SetProfileName(old);
  DlgShortCut->RemoveShortCuts(mgr.profiles);
  DlgShortCut->btElimina->setVisible(idx >= 0);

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
          continue;
        }
        mgr.RenameProfileData(old, name);
        pfname = name;
        if (idx >= 0) {
          mgr.profiles.SetName(idx, name);
          mgr.profiles.SetShortcut(idx, code);
        }
        if (old == mgr.Cfg.defaultprofile) mgr.Cfg.defaultprofile = name;
      } else {
        // Same name up to letter case: the list, the file and the default keep the old case.
        pfname = name;
        if (idx >= 0) mgr.profiles.SetShortcut(idx, code);
      }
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
    return false;
  }
}

bool AskProfileNameAndShortCut(const TProfileList& profiles, std::string& name, int32_t& shortcut) {
  CreateDialogForms();
  FillShortCutList(DlgShortCut->cbShortCut);
  DlgShortCut->RemoveShortCuts(profiles);
  // Saving under a name deletes nothing: "Elimina" would close the dialog without effect.
  DlgShortCut->btElimina->hide();
  if (DlgShortCut->exec() != kMrOk) return false;
  name = DlgShortCut->ProfileName();
  shortcut = DlgShortCut->SelectedShortCut();
  return true;
}

void TDlgShortCut::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
}
