#pragma once
// Driving modal dialogs from a test: the action runs once the dialog is the active modal window
// (inside its exec), so the real modal road is what the tests go through.
#include <functional>

class QDialog;

namespace qttest {

// Runs `action` once `dlg` is the active modal window. A dialog that never comes up within five
// seconds leaves `action` unrun, and the test sees the missing effect.
void WhenModal(QDialog* dlg, std::function<void()> action);

}  // namespace qttest
