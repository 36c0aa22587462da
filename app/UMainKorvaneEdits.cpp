// Unsaved edits in the management window: what counts as changed on screen, and the questions
// asked before anything replaces it. A setting counts as changed when its control differs from
// what the last load put there (any control of the settings tabs, the channel templates and the
// file output's folder included); the keyboard template when the editor differs from what the
// last load, switch or save of the profile put there.
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <initializer_list>
#include <vector>

#include "UMainKorvane.h"
#include "tabs/AdvancedTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/OptionsTab.h"

void TFrmMainKorvane::SetChangesPending(bool v) {
  fchangespending = v;
  // Loading copies the configuration into the controls and ends with this call.
  if (!v && isloading) TakeSettingsBaseline();
}

void TFrmMainKorvane::SetProfileSaved(bool v) {
  fprofilesaved = v;
  if (v && keyboardTab_->keyboardTemplateEdit) fProfileBaseline = keyboardTab_->keyboardTemplateEdit->toPlainText();
}

bool TFrmMainKorvane::ChangesPending() const { return fchangespending || SettingsSnapshot() != fSettingsBaseline; }

bool TFrmMainKorvane::ProfileSaved() const {
  return fprofilesaved && (!keyboardTab_ || keyboardTab_->keyboardTemplateEdit->toPlainText() == fProfileBaseline);
}

void TFrmMainKorvane::TakeSettingsBaseline() { fSettingsBaseline = SettingsSnapshot(); }

TFrmMainKorvane::TSettingsSnapshot TFrmMainKorvane::SettingsSnapshot() const {
  // Each value under its control's object name: the order in which the controls are found
  // changes whenever a tab raises one of its pages, so a list by position would compare the TCP
  // bar with the UDP bar.
  struct TSeen {
    const QObject* control;
    QString value;
  };
  std::vector<TSeen> seen;
  for (QWidget* tab : std::initializer_list<QWidget*>{keyboardTab_, fileTab_, advancedTab_, optionsTab_}) {
    if (!tab) continue;
    for (const QCheckBox* c : tab->findChildren<QCheckBox*>()) seen.push_back({c, c->isChecked() ? "1" : "0"});
    for (const QAbstractSpinBox* b : tab->findChildren<QAbstractSpinBox*>()) seen.push_back({b, b->text()});
    for (const QComboBox* b : tab->findChildren<QComboBox*>()) seen.push_back({b, b->currentText()});
    for (const QLineEdit* e : tab->findChildren<QLineEdit*>()) {
      // (A spin box's or a combo box's own line is counted with it.)
      if (!qobject_cast<QAbstractSpinBox*>(e->parent()) && !qobject_cast<QComboBox*>(e->parent()))
        seen.push_back({e, e->text()});
    }
    for (const QPlainTextEdit* m : tab->findChildren<QPlainTextEdit*>())
      if (m != keyboardTab_->keyboardTemplateEdit) seen.push_back({m, m->toPlainText()});
  }
  if (fileTab_ && fileTab_->fileFolderLabel)
    seen.push_back({fileTab_->fileFolderLabel, fileTab_->fileFolderLabel->text()});

  QHash<QString, int> uses;
  for (const TSeen& s : seen) ++uses[s.control->objectName()];
  TSettingsSnapshot values;
  for (const TSeen& s : seen) {
    QString key = s.control->objectName();
    // (Every settings control is named; one that is not, or two of one name, still count each on
    // its own, told apart by the control itself.)
    if (key.isEmpty() || uses.value(key) > 1)
      key += QStringLiteral("@%1").arg(reinterpret_cast<quintptr>(s.control), 0, 16);
    values.insert(key, s.value);
  }
  return values;
}

bool TFrmMainKorvane::ConfirmSaveAll() { return ConfirmSave(false) && ConfirmSave(true); }
