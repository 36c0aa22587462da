/*
 * Lists the profiles of the manager handed to SetTSManager and lets the user pick or edit one; the
 * list is rebuilt from the manager after every successful edit. Each entry keeps the profile's
 * name bytes as item data, and SelectedName returns those bytes, so the text shown for a name
 * never decides which profile is picked or edited. "Seleziona" and "Modifica/Elimina" start
 * disabled and are enabled by a click on an entry.
 */
#include "dialogs/uFrmProfili.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppText.h"
#include "WindowPlacement.h"
#include "core/TSManager.h"
#include "dialogs/ModalResult.h"
#include "dialogs/UDlgprofileShortCut.h"

TFrmProfili* FrmProfili = nullptr;

TFrmProfili::TFrmProfili(QWidget* parent) : QDialog(parent) {
  setObjectName("FrmProfili");
  setWindowTitle("Profili ");
  resize(410, 301);

  profilesList = new QListWidget(this);
  profilesList->setObjectName("profilesList");
  profilesList->setSelectionMode(QAbstractItemView::SingleSelection);

  buttonsPanel = new QWidget(this);
  buttonsPanel->setObjectName("buttonsPanel");
  buttonsPanel->setFixedHeight(45);
  selectButton = new QPushButton("Seleziona", buttonsPanel);
  selectButton->setObjectName("selectButton");
  selectButton->setEnabled(false);
  editButton = new QPushButton("Modifica/Elimina", buttonsPanel);
  editButton->setObjectName("editButton");
  editButton->setEnabled(false);
  closeButton = new QPushButton("Chiudi", buttonsPanel);
  closeButton->setObjectName("closeButton");
  // With auto-default off, pressing Enter presses none of the three buttons.
  for (QPushButton* b : {selectButton, editButton, closeButton}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout(buttonsPanel);
  buttons->addWidget(selectButton);
  buttons->addWidget(editButton);
  buttons->addStretch(1);
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(profilesList, 1);
  layout->addWidget(buttonsPanel);

  connect(profilesList, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { enableProfileButtons(it); });
  connect(selectButton, &QPushButton::clicked, this, [this] { selectProfile(); });
  connect(editButton, &QPushButton::clicked, this, [this] { editProfile(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { closeProfiles(); });
}

void TFrmProfili::SetTSManager(TTSManager* mgr) {
  // Clearing also drops the selection, so after a refill the buttons can be enabled with nothing
  // selected; selectProfile and editProfile check for that case.
  profilesList->clear();
  TSManager = mgr;
  if (!mgr) return;
  for (const TProfileEntry& p : mgr->profiles) {
    auto* item = new QListWidgetItem(QAnsi(p.name), profilesList);
    item->setData(Qt::UserRole, QByteArray(p.name.data(), static_cast<qsizetype>(p.name.size())));
  }
}

std::string TFrmProfili::SelectedName() const {
  const QList<QListWidgetItem*> sel = profilesList->selectedItems();
  if (sel.isEmpty()) return std::string();
  const QByteArray name = sel.first()->data(Qt::UserRole).toByteArray();  // the name as stored
  return std::string(name.constData(), static_cast<size_t>(name.size()));
}

void TFrmProfili::enableProfileButtons(QListWidgetItem*) {
  // Any clicked entry enables both buttons; the item itself is not used.
  selectButton->setEnabled(true);
  editButton->setEnabled(true);
}

void TFrmProfili::selectProfile() {
  if (!profilesList->selectedItems().isEmpty()) done(kMrOk);
}

void TFrmProfili::editProfile() {
  if (profilesList->selectedItems().isEmpty() || !TSManager) return;
  std::string name = SelectedName();
  // A true result means the profile list was changed and written (rename, new shortcut or
  // deletion), so the list is rebuilt from the manager's profiles.
  if (EditProfile(name, *TSManager)) SetTSManager(TSManager);
}

void TFrmProfili::closeProfiles() { done(kMrIgnore); }

void TFrmProfili::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
}
