#pragma once
// The file choosers of "Backup impostazioni" and "Ripristino impostazioni", replaceable so that
// tests can answer them. Each gives the chosen file's full path, or an empty text when the user
// cancelled.
#include <QString>
#include <functional>

class QWidget;

struct TBackupFileDialogs {
  // Save dialog for a ".bkx" file: asks before overwriting; a name typed without extension gets
  // ".bkx".
  static std::function<QString(QWidget* parent)> SaveBackup;
  // Open dialog: the file must exist.
  static std::function<QString(QWidget* parent)> OpenBackup;
  // Back to the Qt dialogs.
  static void Reset();
};
