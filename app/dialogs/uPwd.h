#pragma once
// The password prompt: "Digitare Password", a hidden-text field, "OK" and "Annulla".
#include <QDialog>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TFrmPwd : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmPwd(QWidget* parent = nullptr);

  // Opens the prompt modally with an empty field. On "OK": the typed text as 8-bit, trimmed
  // (bytes of code 32 or less dropped at both ends); on "Annulla" or the close box: nothing.
  // The field is emptied again before this returns.
  std::optional<std::string> Prompt();

  QLabel* promptLabel = nullptr;
  QLineEdit* passwordEdit = nullptr;
  QPushButton* okButton = nullptr;      // "OK"
  QPushButton* cancelButton = nullptr;  // "Annulla"

 protected:
  void showEvent(QShowEvent* e) override;
};

// The one password prompt (CreateDialogForms makes it).
extern TFrmPwd* FrmPwd;
