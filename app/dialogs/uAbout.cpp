#include "dialogs/uAbout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ProgramIcon.h"
#include "WindowPlacement.h"
#include "dialogs/ModalResult.h"
#include "dialogs/WebLinks.h"

const char* const kVersionCode = "m3402";

TfrmAbout* frmAbout = nullptr;

QString VersionText(const QString& code) {
  if (code.size() < 5) return QString();
  return QStringLiteral("v.%1.%2.%3.%4").arg(code[1]).arg(code[2]).arg(code[3]).arg(code[4]);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAbout");
  setWindowTitle("Informazioni");
  setFixedSize(410, 311);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(ProgramIcon().pixmap(32, 32));
  Image1->setFixedSize(32, 32);

  Label1 = new QLabel("Korvane3", this);
  Label1->setObjectName("Label1");
  QFont big = Label1->font();
  big.setPointSize(18);
  Label1->setFont(big);

  Label2 = new QLabel("Sviluppato da", this);
  Label2->setObjectName("Label2");
  Label5 = new QLabel("Progetto Korvane3", this);
  Label5->setObjectName("Label5");
  Label5->setStyleSheet("color: blue;");
  Label5->setCursor(Qt::PointingHandCursor);
  Label5->installEventFilter(this);
  Label3 = new QLabel("Lettura della tessera sanitaria", this);
  Label3->setObjectName("Label3");
  Label4 = new QLabel("da banda magnetica e da chip", this);
  Label4->setObjectName("Label4");
  lbVersion = new QLabel(this);
  lbVersion->setObjectName("lbVersion");

  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, [this] { done(kMrOk); });

  auto* title = new QHBoxLayout;
  title->addWidget(Image1);
  title->addSpacing(12);
  title->addWidget(Label1);
  title->addStretch(1);
  auto* ok = new QHBoxLayout;
  ok->addStretch(1);
  ok->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(title);
  layout->addSpacing(16);
  layout->addWidget(Label2);
  layout->addWidget(Label5);
  layout->addWidget(Label3);
  layout->addWidget(Label4);
  layout->addStretch(1);
  layout->addWidget(lbVersion);
  layout->addLayout(ok);
}

void TfrmAbout::FormShow() { lbVersion->setText(VersionText(QString::fromLatin1(kVersionCode))); }

void TfrmAbout::Label5Click() { OpenURL(URLEncode(MakerSiteAddress())); }

void TfrmAbout::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
  FormShow();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Label5 && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    Label5Click();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}
