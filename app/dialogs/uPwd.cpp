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

  Label1 = new QLabel("Digitare Password", this);
  Label1->setObjectName("Label1");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setEchoMode(QLineEdit::Password);
  Button2 = new QPushButton("OK", this);
  Button2->setObjectName("Button2");
  Button2->setDefault(true);
  Button1 = new QPushButton("Annulla", this);
  Button1->setObjectName("Button1");
  Button1->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button2);
  buttons->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(Label1);
  layout->addWidget(Edit1);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(Button2, &QPushButton::clicked, this, [this] { done(kMrOk); });
  connect(Button1, &QPushButton::clicked, this, [this] { done(kMrCancel); });
}

void TFrmPwd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
  Edit1->setFocus(Qt::OtherFocusReason);
}

std::optional<std::string> TFrmPwd::Prompt() {
  Edit1->clear();
  const int r = exec();
  std::optional<std::string> typed;
  if (r == kMrOk) typed = AnsiTrim(AnsiOf(Edit1->text()));
  Edit1->clear();  // the password does not stay in the form between uses
  return typed;
}
