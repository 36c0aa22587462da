/*
 * Builds the About box, fills in the version each time it is shown, and turns a left click on the
 * maker's label into opening the maker's site. The label is a plain QLabel rather than a link
 * widget: the dialog filters the label's mouse events, so the click handling lives in eventFilter.
 */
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
  // The length check guards the reads of code[1]..code[4]; characters past the fifth are ignored,
  // so "m34021" still gives "v.3.4.0.2".
  if (code.size() < 5) return QString();
  return QStringLiteral("v.%1.%2.%3.%4").arg(code[1]).arg(code[2]).arg(code[3]).arg(code[4]);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("frmAbout");
  setWindowTitle("Informazioni");
  setFixedSize(410, 311);

  iconLabel = new QLabel(this);
  iconLabel->setObjectName("iconLabel");
  iconLabel->setPixmap(ProgramIcon().pixmap(32, 32));
  iconLabel->setFixedSize(32, 32);

  titleLabel = new QLabel("Korvane3", this);
  titleLabel->setObjectName("titleLabel");
  QFont big = titleLabel->font();
  big.setPointSize(18);
  titleLabel->setFont(big);

  developedByLabel = new QLabel("Sviluppato da", this);
  developedByLabel->setObjectName("developedByLabel");
  makerLinkLabel = new QLabel("Progetto Korvane3", this);
  makerLinkLabel->setObjectName("makerLinkLabel");
  makerLinkLabel->setStyleSheet("color: blue;");
  makerLinkLabel->setCursor(Qt::PointingHandCursor);
  // The dialog now sees this label's events first, and eventFilter opens the site when the left
  // button is released over it.
  makerLinkLabel->installEventFilter(this);
  descriptionLabel = new QLabel("Lettura della tessera sanitaria", this);
  descriptionLabel->setObjectName("descriptionLabel");
  descriptionSecondLabel = new QLabel("da banda magnetica e da chip", this);
  descriptionSecondLabel->setObjectName("descriptionSecondLabel");
  versionLabel = new QLabel(this);
  versionLabel->setObjectName("versionLabel");

  okButton = new QPushButton("OK", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  // OK closes with kMrOk, and because it is the default button, Enter does the same.
  connect(okButton, &QPushButton::clicked, this, [this] { done(kMrOk); });

  auto* title = new QHBoxLayout;
  title->addWidget(iconLabel);
  title->addSpacing(12);
  title->addWidget(titleLabel);
  title->addStretch(1);
  auto* ok = new QHBoxLayout;
  ok->addStretch(1);
  ok->addWidget(okButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(title);
  layout->addSpacing(16);
  layout->addWidget(developedByLabel);
  layout->addWidget(makerLinkLabel);
  layout->addWidget(descriptionLabel);
  layout->addWidget(descriptionSecondLabel);
  layout->addStretch(1);
  layout->addWidget(versionLabel);
  layout->addLayout(ok);
}

void TfrmAbout::FormShow() { versionLabel->setText(VersionText(QString::fromLatin1(kVersionCode))); }

void TfrmAbout::openMakerLink() { OpenURL(URLEncode(MakerSiteAddress())); }

void TfrmAbout::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
  FormShow();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* e) {
  if (watched == makerLinkLabel && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    openMakerLink();
    return true;
  }
  return QDialog::eventFilter(watched, e);
}
