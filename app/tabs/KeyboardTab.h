#pragma once
// The "Emulazione tastiera" tab: the keyboard template with its pick lists, the typing switches
// and the tab's "Salva" and "Annulla".
#include <QWidget>
#include <vector>

#include "SettingsBindings.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TKeyboardTab : public QWidget {
 public:
  explicit TKeyboardTab(QWidget* parent = nullptr);

  // The switches; the template is the profile's, not a setting.
  std::vector<TSettingBinding> Bindings();

  QWidget *keyboardTemplatePanel = nullptr, *keyboardBarPanel = nullptr;
  QPlainTextEdit* keyboardTemplateEdit = nullptr;
  QListWidget *keyboardTokensList = nullptr, *keyboardKeysList = nullptr;
  QCheckBox *sendKeysCheck = nullptr, *keyPauseCheck = nullptr;
  QSpinBox* keyPauseSpin = nullptr;
  QPushButton *keyboardSaveButton = nullptr, *keyboardCancelButton = nullptr;
};
