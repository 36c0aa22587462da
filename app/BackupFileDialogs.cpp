/*
 * Runs one TFileChooser for both backup choosers, set up to save or open a .bkx file starting in
 * the home folder, and keeps them as replaceable functions that Reset restores.
 */
#include "BackupFileDialogs.h"

#include <QDir>

#include "FileChooser.h"

namespace {

const char* const kFilter = "Korvane Backup (*.bkx)";

QString Run(QWidget* parent, bool save) {
  TFileChooser dlg(parent, save ? "Backup impostazioni" : "Ripristino impostazioni", QDir::homePath(), kFilter);
  dlg.setDefaultSuffix("bkx");
  if (save) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets a new file name be typed.
    dlg.setFileMode(QFileDialog::AnyFile);
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
  }
  // An empty result is how callers learn the user cancelled.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  // Only the first selected path is returned.
  return dlg.selectedFiles().front();
}

QString QtSave(QWidget* parent) { return Run(parent, true); }
QString QtOpen(QWidget* parent) { return Run(parent, false); }

}  // namespace

std::function<QString(QWidget*)> TBackupFileDialogs::SaveBackup = QtSave;
std::function<QString(QWidget*)> TBackupFileDialogs::OpenBackup = QtOpen;

void TBackupFileDialogs::Reset() {
  SaveBackup = QtSave;
  OpenBackup = QtOpen;
}
