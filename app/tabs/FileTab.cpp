// The "File di testo" tab.
#include "tabs/FileTab.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "AppText.h"
#include "FileChooser.h"
#include "KorvaneApplication.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "tabs/TabParts.h"

using namespace mainwin;

// BuildTemplateTab writes the editor and both lists into the fields passed by reference; the bar
// below is a two-row grid with the switches in column 0, the folder and file name in column 2,
// which takes the spare width, and Salva and Annulla in column 4.
TFileTab::TFileTab(QWidget* parent) : QWidget(parent) {
  setObjectName("filePage");
  fileTemplatePanel = BuildTemplateTab("fileTemplatePanel", fileTemplateEdit, "fileTemplateEdit", fileTokensList,
                                       "fileTokensList", fileControlCharsList, "fileControlCharsList");
  fileTemplateEdit->setPlainText(kDataTemplateText);
  fileBarPanel = new QWidget;
  fileBarPanel->setObjectName("fileBarPanel");
  {
    auto* g = new QGridLayout(fileBarPanel);
    g->setContentsMargins(6, 4, 6, 4);
    saveFileCheck = Check(fileBarPanel, "saveFileCheck", "Salva file di testo");
    fileFolderLabel = new QLabel(fileBarPanel);
    fileFolderLabel->setObjectName("fileFolderLabel");
    fileFolderLabel->setFrameShape(QFrame::StyledPanel);
    fileFolderLabel->setMinimumWidth(300);
    chooseFolderButton = Btn(fileBarPanel, "chooseFolderButton", "Seleziona Cartella");
    fileNameEdit = new QPlainTextEdit(fileBarPanel);
    fileNameEdit->setObjectName("fileNameEdit");
    fileNameEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // One font line plus 12 pixels, with no scroll bars and no wrap, so the plain-text edit looks
    // like a one-line field.
    fileNameEdit->setFixedHeight(fileNameEdit->fontMetrics().height() + 12);
    appendFileCheck = Check(fileBarPanel, "appendFileCheck", "Accoda i dati se esiste");
    fileSaveButton = Btn(fileBarPanel, "fileSaveButton", "Salva");
    fileCancelButton = Btn(fileBarPanel, "fileCancelButton", "Annulla");
    g->addWidget(saveFileCheck, 0, 0);
    g->addWidget(Lbl(fileBarPanel, "Cartella"), 0, 1);
    g->addWidget(fileFolderLabel, 0, 2);
    g->addWidget(chooseFolderButton, 0, 3);
    g->addWidget(appendFileCheck, 1, 0);
    g->addWidget(Lbl(fileBarPanel, "Nome File"), 1, 1);
    g->addWidget(fileNameEdit, 1, 2);
    g->setColumnStretch(2, 1);
    g->addWidget(fileSaveButton, 0, 4);
    g->addWidget(fileCancelButton, 1, 4);
  }
  LayOutPage(this, fileTemplatePanel, fileBarPanel);
  // Runs inside Guarded, which receives the exception SelectFolder throws for a folder name 8-bit
  // text cannot hold.
  connect(chooseFolderButton, &QPushButton::clicked, this, [this] { Guarded([this] { chooseFolder(); }); });
}

// The folder is bound through its label, so the text shown is the value saved; the file name uses
// the one-line binding and the template its own.
std::vector<TSettingBinding> TFileTab::Bindings() {
  using C = TTSCfg;
  return {
      Bind(saveFileCheck, &C::savefile),
      Bind(appendFileCheck, &C::appendtofile),
      Bind(fileFolderLabel, &C::filefolder),
      BindOneLine(fileNameEdit, &C::filename),
      BindTemplate(fileTemplateEdit, &C::memotofile),
  };
}

bool TFileTab::SelectFolder(const std::string& title, std::string& folder) {
  TFileChooser dlg(window());
  dlg.setObjectName("SelectFolderDialog");
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  if (!title.empty()) dlg.setWindowTitle(QAnsi(title));
  // Open where the output goes now, so a small change of folder is a short walk.
  const QString current = QAnsi(AnsiTrim(folder));
  // Only an existing directory is used as the start; an empty or stale path leaves the dialog's
  // own default.
  if (!current.isEmpty() && QFileInfo(current).isDir()) dlg.setDirectory(current);
  if (dlg.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dlg.selectedFiles();
  // A cancelled dialog or an empty selection returns false with `folder` unchanged.
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  const QString path = chosen.front();
  // The configuration holds 8-bit text: a folder whose name it cannot hold would be saved as
  // another, non-existent folder and every card written there would be lost.
  const std::string ansi = AnsiOf(path);
  // Converts the 8-bit form back and compares; any character the conversion replaced makes the two
  // differ, and the throw leaves `folder` unchanged.
  if (QAnsi(ansi) != path)
    throw EDontLogException(Utf8ToAnsi("Il nome della cartella contiene caratteri non gestiti: ") + ansi);
  folder = ansi;
  return true;
}

// Starts from the label's current folder; when no folder is chosen the label keeps its text.
void TFileTab::chooseFolder() {
  std::string folder = AnsiOf(fileFolderLabel->text());
  if (SelectFolder("Seleziona Cartella", folder)) fileFolderLabel->setText(QAnsi(folder));
}
