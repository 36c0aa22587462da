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

#include "UMainKorvane.h"

void TFrmMainKorvane::SetChangesPending(bool v) {
  fchangespending = v;
  // Loading copies the configuration into the controls and ends with this call.
  if (!v && isloading) TakeSettingsBaseline();
}

void TFrmMainKorvane::SetProfileSaved(bool v) {
  fprofilesaved = v;
  if (v && keyboardTemplateEdit) fProfileBaseline = keyboardTemplateEdit->toPlainText();
}

bool TFrmMainKorvane::ChangesPending() const { return fchangespending || SettingsSnapshot() != fSettingsBaseline; }

bool TFrmMainKorvane::ProfileSaved() const {
  return fprofilesaved && (!keyboardTemplateEdit || keyboardTemplateEdit->toPlainText() == fProfileBaseline);
}

void TFrmMainKorvane::TakeSettingsBaseline() { fSettingsBaseline = SettingsSnapshot(); }

QStringList TFrmMainKorvane::SettingsSnapshot() const {
  QStringList values;
  for (QWidget* tab : {keyboardPage, filePage, advancedPage, optionsPage}) {
    if (!tab) continue;
    for (const QCheckBox* c : tab->findChildren<QCheckBox*>()) values << (c->isChecked() ? "1" : "0");
    for (const QAbstractSpinBox* b : tab->findChildren<QAbstractSpinBox*>()) values << b->text();
    for (const QComboBox* b : tab->findChildren<QComboBox*>()) values << b->currentText();
    for (const QLineEdit* e : tab->findChildren<QLineEdit*>()) {
      // (A spin box's or a combo box's own line is counted with it.)
      if (!qobject_cast<QAbstractSpinBox*>(e->parent()) && !qobject_cast<QComboBox*>(e->parent())) values << e->text();
    }
    for (const QPlainTextEdit* m : tab->findChildren<QPlainTextEdit*>())
      if (m != keyboardTemplateEdit) values << m->toPlainText();
  }
  if (fileFolderLabel) values << fileFolderLabel->text();
  return values;
}

bool TFrmMainKorvane::ConfirmSaveAll() { return ConfirmSave(false) && ConfirmSave(true); }
