#pragma once
// Results with which the program's dialogs close (QDialog::exec's value). Closing a dialog by its
// close box or Escape gives Cancel.
#include <QDialog>

constexpr int kMrCancel = QDialog::Rejected;  // 0
constexpr int kMrOk = QDialog::Accepted;      // 1
constexpr int kMrAbort = 3;
constexpr int kMrIgnore = 5;
