/*
 * Builds the password prompt and runs it through Prompt, which returns the typed text only when
 * the dialog ends with kMrOk. The field gets the focus on every show, so typing goes straight into
 * it.
 */
#include "dialogs/uPwd.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppText.h"
#include "WindowPlacement.h"
#include "core/Ansi.h"
#include "dialogs/ModalResult.h"

TFrmPwd* FrmPwd = nullptr;

TFrmPwd::TFrmPwd(QWidget* parent) : QDialog(parent) {
  setObjectName("FrmPwd");
  setWindowTitle("Korvane3");
  setFixedSize(299, 172);

  promptLabel = new QLabel("Digitare Password", this);
  promptLabel->setObjectName("promptLabel");
  passwordEdit = new QLineEdit(this);
  passwordEdit->setObjectName("passwordEdit");
  passwordEdit->setEchoMode(QLineEdit::Password);
  okButton = new QPushButton("OK", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  cancelButton = new QPushButton("Annulla", this);
  cancelButton->setObjectName("cancelButton");
  // Only OK is the default button, so Enter in the field accepts the prompt.
  cancelButton->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(promptLabel);
  layout->addWidget(passwordEdit);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(okButton, &QPushButton::clicked, this, [this] { done(kMrOk); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { done(kMrCancel); });
}

void TFrmPwd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
  passwordEdit->setFocus(Qt::OtherFocusReason);
}

std::optional<std::string> TFrmPwd::Prompt() {
  passwordEdit->clear();
  const int r = exec();
  std::optional<std::string> typed;
  // The result is compared with kMrOk alone, so any other code returned by exec leaves the
  // optional empty.
  if (r == kMrOk) typed = AnsiTrim(AnsiOf(passwordEdit->text()));
  passwordEdit->clear();  // the password does not stay in the form between uses
  return typed;
}
