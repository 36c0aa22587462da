// The management window's folder chooser for the file output.
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QString>

#include "AppText.h"
#include "UMainKorvane.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"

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
