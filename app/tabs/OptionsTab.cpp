// The "Opzioni" tab.
#include "tabs/OptionsTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tabs/TabParts.h"

using namespace mainwin;

// Builds the devices group, then a two-half grid of options, then a stretch and the Salva and
// Annulla row at the bottom right. Nothing is connected here.
TOptionsTab::TOptionsTab(QWidget* parent) : QWidget(parent) {
  setObjectName("optionsPage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  optionsPanel = new QWidget(this);
  optionsPanel->setObjectName("optionsPanel");
  outer->addWidget(optionsPanel);
  auto* v = new QVBoxLayout(optionsPanel);

  auto* grp = new QGroupBox("Dispositivi", optionsPanel);
  grp->setObjectName("devicesGroupBox");
  // Devices grid: switches in column 0, the #1 and #2 labels in column 1, the pick lists in column
  // 2, which takes the spare width, and the refresh buttons in column 3.
  auto* g = new QGridLayout(grp);
  badgeReaderCheck = Check(grp, "badgeReaderCheck", "Usa lettore di banda magnetica");
  badgePortCombo = Combo(grp, "badgePortCombo");
  refreshPortsButton = Btn(grp, "refreshPortsButton", "Aggiorna Lista");
  chipReaderCheck = Check(grp, "chipReaderCheck", "Usa lettore di smart card");
  chipReaderCombo = Combo(grp, "chipReaderCombo");
  refreshChipReadersButton = Btn(grp, "refreshChipReadersButton", "Aggiorna Lista");
  // The second reader list sits on row 2 under the first, sharing its switch and its refresh
  // button.
  secondChipReaderCombo = Combo(grp, "secondChipReaderCombo");
  g->addWidget(badgeReaderCheck, 0, 0);
  g->addWidget(badgePortCombo, 0, 2);
  g->addWidget(refreshPortsButton, 0, 3);
  g->addWidget(chipReaderCheck, 1, 0);
  g->addWidget(Lbl(grp, "#1"), 1, 1);
  g->addWidget(chipReaderCombo, 1, 2);
  g->addWidget(refreshChipReadersButton, 1, 3);
  g->addWidget(Lbl(grp, "#2"), 2, 1);
  g->addWidget(secondChipReaderCombo, 2, 2);
  g->setColumnStretch(2, 1);
  v->addWidget(grp);

  auto* opts = new QGridLayout;
  readSoundCheck = Check(optionsPanel, "readSoundCheck", "Suono di conferma lettura");
  // Hidden, yet still listed in Bindings against soundlettura.
  readSoundCheck->setVisible(false);
  lowercaseCheck = Check(optionsPanel, "lowercaseCheck", "Converti i dati in minuscolo con iniziali maiuscole");
  autoStartCheck = Check(optionsPanel, "autoStartCheck", "Avvia Automaticamente");
  autoStartCheck->setVisible(false);
  readIntervalCheck = Check(optionsPanel, "readIntervalCheck", "Tempo minimo fra due letture");
  // The interval spin goes beside its switch and a "ms" label in one row of its own.
  readIntervalSpin = Spin(optionsPanel, "readIntervalSpin", 1, 20000);
  lockAtStartCheck = Check(optionsPanel, "lockAtStartCheck", "Modifiche disabilitate all'avvio");
  lockOnCloseCheck = Check(optionsPanel, "lockOnCloseCheck", "Disabilita modifiche quando viene chiusa la gestione");
  passwordCheck = Check(optionsPanel, "passwordCheck", "Modifiche protette con password");
  passwordEdit = Edit(optionsPanel, "passwordEdit");
  // Both password fields echo masked input; neither is listed in Bindings.
  passwordEdit->setEchoMode(QLineEdit::Password);
  repeatPasswordEdit = Edit(optionsPanel, "repeatPasswordEdit");
  repeatPasswordEdit->setEchoMode(QLineEdit::Password);
  debugLogCheck = Check(optionsPanel, "debugLogCheck", "Salva log di debug");
  auto* tir = new QHBoxLayout;
  tir->addWidget(readIntervalCheck);
  tir->addWidget(readIntervalSpin);
  tir->addWidget(Lbl(optionsPanel, "ms"));
  tir->addStretch(1);
  // Left half, columns 0 to 1: the reading options and debug log; right half, columns 2 to 3: the
  // lock switches spanning both, then the password labels in column 2 and edits in column 3.
  opts->addWidget(lowercaseCheck, 0, 0, 1, 2);
  opts->addLayout(tir, 1, 0, 1, 2);
  opts->addWidget(debugLogCheck, 2, 0, 1, 2);
  opts->addWidget(lockAtStartCheck, 0, 2, 1, 2);
  opts->addWidget(lockOnCloseCheck, 1, 2, 1, 2);
  opts->addWidget(passwordCheck, 2, 2, 1, 2);
  opts->addWidget(Lbl(optionsPanel, "Password"), 3, 2);
  opts->addWidget(passwordEdit, 3, 3);
  opts->addWidget(Lbl(optionsPanel, "Ripeti Password"), 4, 2);
  opts->addWidget(repeatPasswordEdit, 4, 3);
  // Columns 1 and 3 split the spare width equally between the two halves.
  opts->setColumnStretch(1, 1);
  opts->setColumnStretch(3, 1);
  v->addLayout(opts);
  // Pushes the button row to the bottom of the panel.
  v->addStretch(1);
  auto* bb = new QHBoxLayout;
  optionsSaveButton = Btn(optionsPanel, "optionsSaveButton", "Salva");
  optionsCancelButton = Btn(optionsPanel, "optionsCancelButton", "Annulla");
  bb->addStretch(1);
  bb->addWidget(optionsSaveButton);
  bb->addWidget(optionsCancelButton);
  v->addLayout(bb);
}

// Each switch comes before the value it enables: chipReaderCheck before its two lists,
// readIntervalCheck before its spin.
std::vector<TSettingBinding> TOptionsTab::Bindings() {
  using C = TTSCfg;
  return {
      // "Dispositivi"
      Bind(chipReaderCheck, &C::usesmartcard),
      Bind(chipReaderCombo, &C::selectedreader),
      Bind(secondChipReaderCombo, &C::selectedreaderNFC),
      Bind(badgePortCombo, &C::selectedcom, true),
      Bind(badgeReaderCheck, &C::usebru),
      Bind(lowercaseCheck, &C::klowercase),
      Bind(readIntervalCheck, &C::usetimerinterread),
      Bind(readIntervalSpin, &C::timeinterread),
      // The edit lock
      Bind(lockAtStartCheck, &C::modifichedisab),
      Bind(lockOnCloseCheck, &C::disabonclose),
      Bind(passwordCheck, &C::requirepwd),
      Bind(readSoundCheck, &C::soundlettura),
      Bind(debugLogCheck, &C::advchiplog),
  };
}
