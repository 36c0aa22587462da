#pragma once
// The management window's settings controls bound to the configuration fields: one entry per
// control, with the rule by which its value is copied both ways. Each tab lists its own
// (`Bindings`); ControlsToConfig and ConfigToControls run them all; what spans two controls (the
// edit lock and the password, the second reader) stays with them. A new setting shown in the
// window gets one line in its tab's list.
#include <QSpinBox>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/TSCfg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TFrmMainKorvane;

struct TSettingBinding {
  std::function<void(const TTSCfg&)> load;  // field to control
  std::function<void(TTSCfg&)> store;       // control to field
  bool isTemplate = false;                  // a template editor, which keeps its own first-run text
};

TSettingBinding Bind(QCheckBox* box, bool TTSCfg::*field);

// A value outside the box's range shows as the nearest bound, and is stored so at the next save.
template <class N>
TSettingBinding Bind(QSpinBox* spin, N TTSCfg::*field) {
  return {[=](const TTSCfg& c) {
            spin->setValue(static_cast<int>(std::clamp<int64_t>(c.*field, spin->minimum(), spin->maximum())));
          },
          [=](TTSCfg& c) { c.*field = static_cast<N>(spin->value()); }};
}

// Stored trimmed.
TSettingBinding Bind(QLineEdit* edit, std::string TTSCfg::*field);
TSettingBinding Bind(QLabel* label, std::string TTSCfg::*field);

// The selected entry's text, empty when none is selected. Loaded: the entry equal to the field,
// else none, or the first one with `firstWhenMissing`.
TSettingBinding Bind(QComboBox* box, std::string TTSCfg::*field, bool firstWhenMissing = false);

// A one-line editor: stored without its line breaks (CR LF pairs and the editor's own LF), then
// trimmed; loaded as the whole text.
TSettingBinding BindOneLine(QPlainTextEdit* editor, std::string TTSCfg::*field);

// A template editor: the whole text both ways.
TSettingBinding BindTemplate(QPlainTextEdit* editor, std::string TTSCfg::*field);

// All tabs' lists. In the order in which the controls are set: the edit-lock check box comes before the password
// check box, whose change checks it.
std::vector<TSettingBinding> SettingBindings(TFrmMainKorvane& w);

// The configuration the window's settings controls show before anything is loaded, which a first
// run (no configuration file) takes over: the defaults, except where the window shows otherwise.
TTSCfg FirstRunConfig();

// Puts FirstRunConfig into the settings controls (not the template editors).
void ShowFirstRunValues(TFrmMainKorvane& w);
