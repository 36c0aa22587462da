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

  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(45);
  btSeleziona = new QPushButton("Seleziona", Panel1);
  btSeleziona->setObjectName("btSeleziona");
  btSeleziona->setEnabled(false);
  btModifica = new QPushButton("Modifica/Elimina", Panel1);
  btModifica->setObjectName("btModifica");
  btModifica->setEnabled(false);
  btChiudi = new QPushButton("Chiudi", Panel1);
  btChiudi->setObjectName("btChiudi");
  for (QPushButton* b : {btSeleziona, btModifica, btChiudi}) b->setAutoDefault(false);

  auto* buttons = new QHBoxLayout(Panel1);
  buttons->addWidget(btSeleziona);
  buttons->addWidget(btModifica);
  buttons->addStretch(1);
  buttons->addWidget(btChiudi);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ListBox1, 1);
  layout->addWidget(Panel1);

  connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { ListBox1ItemClick(it); });
  connect(btSeleziona, &QPushButton::clicked, this, [this] { btSelezionaClick(); });
  connect(btModifica, &QPushButton::clicked, this, [this] { btModificaClick(); });
  connect(btChiudi, &QPushButton::clicked, this, [this] { btChiudiClick(); });
}

void TFrmProfili::SetTSManager(TTSManager* mgr) {
  ListBox1->clear();
  TSManager = mgr;
  if (!mgr) return;
  for (const TProfileEntry& p : mgr->profiles) {
    auto* item = new QListWidgetItem(QAnsi(p.name), ListBox1);
    item->setData(Qt::UserRole, QByteArray(p.name.data(), static_cast<qsizetype>(p.name.size())));
  }
}

std::string TFrmProfili::SelectedName() const {
  const QList<QListWidgetItem*> sel = ListBox1->selectedItems();
  if (sel.isEmpty()) return std::string();
  const QByteArray name = sel.first()->data(Qt::UserRole).toByteArray();  // the name as stored
  return std::string(name.constData(), static_cast<size_t>(name.size()));
}

void TFrmProfili::ListBox1ItemClick(QListWidgetItem*) {
  btSeleziona->setEnabled(true);
  btModifica->setEnabled(true);
}

void TFrmProfili::btSelezionaClick() {
  if (!ListBox1->selectedItems().isEmpty()) done(kMrOk);
}

void TFrmProfili::btModificaClick() {
  if (ListBox1->selectedItems().isEmpty() || !TSManager) return;
  std::string name = SelectedName();
  if (EditProfile(name, *TSManager)) SetTSManager(TSManager);
}

void TFrmProfili::btChiudiClick() { done(kMrIgnore); }

void TFrmProfili::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnScreen(this);
}
