#pragma once
// The "File di testo" tab: the file template with its pick lists, the folder and the file name,
// and the tab's "Salva" and "Annulla".
#include <QWidget>
#include <string>
#include <vector>

#include "SettingsBindings.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class TFileTab : public QWidget {
 public:
  explicit TFileTab(QWidget* parent = nullptr);

  std::vector<TSettingBinding> Bindings();

  // "Seleziona Cartella": the chosen folder into the folder field.
  void chooseFolder();
  // The folder chooser: true when a folder was chosen, its path (8-bit) then in `folder`;
  // a folder whose name 8-bit text cannot hold is refused with an error.
  bool SelectFolder(const std::string& title, std::string& folder);

  QWidget *fileTemplatePanel = nullptr, *fileBarPanel = nullptr;
  QPlainTextEdit *fileTemplateEdit = nullptr, *fileNameEdit = nullptr;
  QListWidget *fileTokensList = nullptr, *fileControlCharsList = nullptr;
  QCheckBox *saveFileCheck = nullptr, *appendFileCheck = nullptr;
  QLabel* fileFolderLabel = nullptr;
  QPushButton *chooseFolderButton = nullptr, *fileSaveButton = nullptr, *fileCancelButton = nullptr;
};
