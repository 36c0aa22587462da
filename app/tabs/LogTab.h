#pragma once
// The "Log Eventi" tab: the newest log lines first, and "Azzera".
#include <QStringList>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

class TLogTab : public QWidget {
 public:
  explicit TLogTab(QWidget* parent = nullptr);

  // `batch` (newest first) above the lines shown; the oldest beyond the view's length go.
  void AddLines(const QStringList& batch);
  // "Azzera": empties the event log.
  void clearLog();

  QPlainTextEdit* logEdit = nullptr;
  QPushButton* clearLogButton = nullptr;

 private:
  QStringList fLogLines;
};
