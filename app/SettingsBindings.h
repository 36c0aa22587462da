#pragma once
// The management window's settings controls bound to the configuration fields: one entry per
// control, with the rule by which its value is copied both ways. ControlsToConfig and
// ConfigToControls run the list; what spans two controls (the edit lock and the password, the
// second reader) stays with them. A new setting shown in the window gets one line in
// SettingBindings.
#include <functional>
#include <vector>

#include "config/TSCfg.h"

class TFrmMainKorvane;

struct TSettingBinding {
  std::function<void(const TTSCfg&)> load;  // field to control
  std::function<void(TTSCfg&)> store;       // control to field
  bool isTemplate = false;                  // a template editor, which keeps its own first-run text
};

// In the order in which the controls are set: the edit-lock check box comes before the password
// check box, whose change checks it.
std::vector<TSettingBinding> SettingBindings(TFrmMainKorvane& w);

// The configuration the window's settings controls show before anything is loaded, which a first
// run (no configuration file) takes over: the defaults, except where the window shows otherwise.
TTSCfg FirstRunConfig();

// Puts FirstRunConfig into the settings controls (not the template editors).
void ShowFirstRunValues(TFrmMainKorvane& w);
