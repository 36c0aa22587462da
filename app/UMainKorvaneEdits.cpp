// Unsaved edits in the management window: what counts as changed on screen, and the questions
// asked before anything replaces it. A setting counts as changed when its control differs from
// what the last load put there (any control of the settings tabs, the channel templates and the
// file output's folder included); the keyboard template when the editor differs from what the
// last load, switch or save of the profile put there.
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <initializer_list>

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

QStringList TFrmMainKorvane::SettingsSnapshot() const {
  QStringList values;
  for (QWidget* tab : std::initializer_list<QWidget*>{keyboardTab_, fileTab_, advancedTab_, optionsTab_}) {
    if (!tab) continue;
    for (const QCheckBox* c : tab->findChildren<QCheckBox*>()) values << (c->isChecked() ? "1" : "0");
    for (const QAbstractSpinBox* b : tab->findChildren<QAbstractSpinBox*>()) values << b->text();
    for (const QComboBox* b : tab->findChildren<QComboBox*>()) values << b->currentText();
    for (const QLineEdit* e : tab->findChildren<QLineEdit*>()) {
      // (A spin box's or a combo box's own line is counted with it.)
      if (!qobject_cast<QAbstractSpinBox*>(e->parent()) && !qobject_cast<QComboBox*>(e->parent())) values << e->text();
    }
    for (const QPlainTextEdit* m : tab->findChildren<QPlainTextEdit*>())
      if (m != keyboardTab_->keyboardTemplateEdit) values << m->toPlainText();
  }
  if (fileTab_->fileFolderLabel) values << fileTab_->fileFolderLabel->text();
  return values;
}

bool TFrmMainKorvane::ConfirmSaveAll() { return ConfirmSave(false) && ConfirmSave(true); }
