#pragma once
// Driving modal dialogs from a test: the action runs once the dialog is the active modal window
// (inside its exec), so the real modal road is what the tests go through. An action whose dialog
// never comes up stays armed until the test ends: the test mains cancel what is left after every
// test (CancelModalActions), so it can never answer a dialog of the next test.
#include <QWidget>
#include <functional>

class QDialog;
class QMessageBox;

namespace qttest {

// Runs `action` once `dlg` is the active modal window.
void WhenModal(QDialog* dlg, std::function<void()> action);

// The same for the next message box that comes up (the program makes its boxes inside the call
// that shows them): `action` gets it.
void WhenModalBox(std::function<void(QMessageBox*)> action);

// The same for the next modal window that `ready` takes.
void WhenModalWidget(std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> action);

// The same for the next modal dialog of class D.
template <class D>
void WhenModalOf(std::function<void(D*)> action) {
  WhenModalWidget([](QWidget* w) { return qobject_cast<D*>(w) != nullptr; },
                  [action](QWidget* w) { action(static_cast<D*>(w)); });
}

// Drops every action still waiting for its dialog.
void CancelModalActions();

}  // namespace qttest
