#pragma once
// Driving modal dialogs from a test: the action runs once the dialog is the active modal window
// (inside its exec), so the real modal road is what the tests go through.
#include <functional>

class QDialog;
class QMessageBox;
class QWidget;

namespace qttest {

// Runs `action` once `dlg` is the active modal window. A dialog that never comes up within five
// seconds leaves `action` unrun, and the test sees the missing effect.
void WhenModal(QDialog* dlg, std::function<void()> action);

// The same for the next message box that comes up (the program makes its boxes inside the call
// that shows them): `action` gets it.
void WhenModalBox(std::function<void(QMessageBox*)> action);

}  // namespace qttest
