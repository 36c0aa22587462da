#pragma once
// The "Opzioni" tab: the devices, the reading options, the edit lock and its password, and the
// tab's "Salva" and "Annulla".
#include <QWidget>
#include <vector>

#include "SettingsBindings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TOptionsTab : public QWidget {
 public:
  explicit TOptionsTab(QWidget* parent = nullptr);

  // In the order in which the controls are set: the edit-lock check box comes before the
  // password check box, whose change checks it. The password fields are the window's own.
  std::vector<TSettingBinding> Bindings();

  QWidget* optionsPanel = nullptr;
  QCheckBox *badgeReaderCheck = nullptr, *chipReaderCheck = nullptr, *readSoundCheck = nullptr,
            *lowercaseCheck = nullptr, *autoStartCheck = nullptr, *readIntervalCheck = nullptr,
            *lockAtStartCheck = nullptr, *lockOnCloseCheck = nullptr, *passwordCheck = nullptr,
            *debugLogCheck = nullptr;
  QComboBox *badgePortCombo = nullptr, *chipReaderCombo = nullptr, *secondChipReaderCombo = nullptr;
  QSpinBox* readIntervalSpin = nullptr;
  QLineEdit *passwordEdit = nullptr, *repeatPasswordEdit = nullptr;
  QPushButton *refreshPortsButton = nullptr, *refreshChipReadersButton = nullptr, *optionsSaveButton = nullptr,
              *optionsCancelButton = nullptr;
};
