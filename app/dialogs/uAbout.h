#pragma once
// The About box "Informazioni": icon, program name, maker with a link to its site, version.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The program's version code; shown as "v." + its characters 2 to 5 joined by ".".
extern const char* const kVersionCode;  // "m3402"
// "v.3.4.0.2" for "m3402"; empty when the code is shorter than five characters.
QString VersionText(const QString& code);

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  // Every show: the version text into versionLabel.
  void FormShow();
  // The maker's link: its address, URL-encoded, opened in the browser.
  void openMakerLink();

  QLabel* iconLabel = nullptr;
  QLabel* titleLabel = nullptr;              // "Korvane3"
  QLabel* developedByLabel = nullptr;        // "Sviluppato da"
  QLabel* makerLinkLabel = nullptr;          // the maker's name, a link
  QLabel* descriptionLabel = nullptr;        // maker's details, first line
  QLabel* descriptionSecondLabel = nullptr;  // maker's details, second line
  QLabel* versionLabel = nullptr;
  QPushButton* okButton = nullptr;  // "OK"

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
};

// The one About box (CreateDialogForms makes it).
extern TfrmAbout* frmAbout;
