// The "Log Eventi" tab.
#include "tabs/LogTab.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "KorvaneApplication.h"
#include "tabs/TabParts.h"

namespace {

// Most lines kept in memory and shown; AddLines drops the oldest beyond it.
constexpr int kLogViewLines = 800;

}  // namespace

TLogTab::TLogTab(QWidget* parent) : QWidget(parent) {
  setObjectName("logPage");
  auto* l = new QVBoxLayout(this);
  logEdit = new QPlainTextEdit(this);
  logEdit->setObjectName("logEdit");
  logEdit->setReadOnly(true);
  logEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
  clearLogButton = mainwin::Btn(this, "clearLogButton", "Azzera");
  auto* h = new QHBoxLayout;
  h->addStretch(1);
  h->addWidget(clearLogButton);
  l->addWidget(logEdit, 1);
  l->addLayout(h);
  connect(clearLogButton, &QPushButton::clicked, this, [this] { Guarded([this] { clearLog(); }); });
}

void TLogTab::AddLines(const QStringList& batch) {
  // Prepending keeps newest first: a batch of 3 over 800 held gives 803, and the loop drops the
  // last 3.
  fLogLines = batch + fLogLines;
  while (fLogLines.size() > kLogViewLines) fLogLines.removeLast();
  // The whole view is rewritten on each batch, at most 800 lines.
  logEdit->setPlainText(fLogLines.join('\n'));
}

void TLogTab::clearLog() {
  // Emptying the list too keeps the next AddLines from bringing old lines back.
  fLogLines.clear();
  logEdit->clear();
}
