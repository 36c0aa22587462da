// The template editors: a double-click on a pick-list row, or dragging the row onto an editor,
// puts the row's token into the template at the caret.
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>

#include "KorvaneApplication.h"
#include "UMainKorvane.h"
#include "tabs/AdvancedTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "template/korvaneConst.h"

namespace {

// The length is passed explicitly, so the view need not end in a null character.
QString QUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The list's selected row, -1 when none.
int SelectedRow(const QListWidget* l) {
  // A list can have a current item that the user has deselected, for example by a Ctrl-click, so
  // the item must also be selected to count.
  const QListWidgetItem* it = l->currentItem();
  return it && it->isSelected() ? l->row(it) : -1;
}

// Card and reading-time tokens: the rows of a card-token list, in list order.
QString CardListToken(int i) {
  if (i < 0) return {};
  if (i < static_cast<int>(CardTokens.size())) return QUtf8(CardTokens[static_cast<size_t>(i)].Symbol);
  i -= static_cast<int>(CardTokens.size());
  if (i < static_cast<int>(ReadTimeTokens.size())) return QUtf8(ReadTimeTokens[static_cast<size_t>(i)].Symbol);
  return {};
}

// Takes every drag over an editor as a copy, and hands drops to the window; a drop that is not a
// pick-list row then changes nothing (the editor's own text drop never runs).
class TEditorDropFilter : public QObject {
 public:
  using DropFn = std::function<void(QObject* source, const QPoint& point)>;
  // The parent is the editor, so the filter is deleted together with it.
  TEditorDropFilter(QObject* parent, DropFn drop) : QObject(parent), drop_(std::move(drop)) {}

 protected:
  // Installed on the editor's viewport. Returning true for the drag events keeps QPlainTextEdit's
  // own handlers from running, so the editor never inserts the dragged MIME text itself.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this one cast serves both event types.
        auto* d = static_cast<QDragMoveEvent*>(e);
        d->setDropAction(Qt::CopyAction);
        d->accept();
        return true;
      }
      case QEvent::DragLeave:
        return true;
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        d->setDropAction(Qt::CopyAction);
        d->accept();
        // The source is null for a drag that comes from another program. The window's handler then
        // sees no list and inserts nothing.
        QObject* source = d->source();
        // The point is in viewport coordinates, which is what QPlainTextEdit::cursorForPosition
        // expects later.
        const QPoint point = d->position().toPoint();
        Guarded([&] { drop_(source, point); });
        return true;
      }
      default:
        return false;
    }
  }

 private:
  DropFn drop_;
};

}  // namespace

void TFrmMainKorvane::ConnectTemplateEditors() {
  // Each token list passes itself to insertCardToken, which reads that list's selected row.
  for (QListWidget* l : {keyboardTab_->keyboardTokensList, advancedTab_->tcpTokensList, fileTab_->fileTokensList,
                         advancedTab_->httpTokensList, advancedTab_->udpTokensList})
    connect(l, &QListWidget::itemDoubleClicked, this, [this, l] { Guarded([this, l] { insertCardToken(l); }); });
  // The keys list has its own handler because its rows are modifier symbols followed by key names,
  // not table tokens.
  connect(keyboardTab_->keyboardKeysList, &QListWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { insertKey(); }); });
  for (QListWidget* l : {advancedTab_->tcpControlCharsList, fileTab_->fileControlCharsList,
                         advancedTab_->httpControlCharsList, advancedTab_->udpControlCharsList})
    connect(l, &QListWidget::itemDoubleClicked, this, [this, l] { Guarded([this, l] { insertControlChar(l); }); });
  // The rows are copied out, never moved out of their lists.
  for (QListWidget* l : {keyboardTab_->keyboardKeysList, keyboardTab_->keyboardTokensList,
                         advancedTab_->tcpControlCharsList, advancedTab_->tcpTokensList, fileTab_->fileControlCharsList,
                         fileTab_->fileTokensList, advancedTab_->httpControlCharsList, advancedTab_->httpTokensList,
                         advancedTab_->udpControlCharsList, advancedTab_->udpTokensList}) {
    l->setDragEnabled(true);
    // DragOnly lets the lists start drags but refuse drops, so a row dragged back onto a list
    // changes nothing.
    l->setDragDropMode(QAbstractItemView::DragOnly);
    l->setDefaultDropAction(Qt::CopyAction);
  }

  using Drop = void (TFrmMainKorvane::*)(QObject*, const QPoint&);
  // Each editor is paired with the handler that knows which lists belong to its tab. The file-name
  // editor takes only file tokens.
  const std::pair<QPlainTextEdit*, Drop> editors[] = {
      {keyboardTab_->keyboardTemplateEdit, &TFrmMainKorvane::dropOnKeyboardTemplate},
      {advancedTab_->tcpTemplateEdit, &TFrmMainKorvane::dropOnTcpTemplate},
      {fileTab_->fileTemplateEdit, &TFrmMainKorvane::dropOnFileTemplate},
      {advancedTab_->httpTemplateEdit, &TFrmMainKorvane::dropOnHttpTemplate},
      {advancedTab_->udpTemplateEdit, &TFrmMainKorvane::dropOnUdpTemplate},
      {fileTab_->fileNameEdit, &TFrmMainKorvane::dropOnFileName},
  };
  for (const auto& [memo, fn] : editors) {
    memo->setAcceptDrops(true);
    // For a QPlainTextEdit, drag events arrive at the viewport, so that is where drops are allowed
    // and where the filter goes.
    memo->viewport()->setAcceptDrops(true);
    // The lambda captures the member-function pointer, so one filter class serves all six editors.
    auto* filter = new TEditorDropFilter(memo, [this, fn](QObject* src, const QPoint& pt) { (this->*fn)(src, pt); });
    memo->viewport()->installEventFilter(filter);
  }
}

TFrmMainKorvane::TCaretPosition TFrmMainKorvane::MemoCaret(const QPlainTextEdit* m) {
  const QTextCursor c = m->textCursor();
  // The caret is given as a line (block number) and a column within that line.
  return {c.blockNumber(), c.positionInBlock()};
}

void TFrmMainKorvane::SetMemoCaret(QPlainTextEdit* m, TCaretPosition p) {
  QTextDocument* doc = m->document();
  // The position is clamped so that any value is accepted. A negative line means the first line,
  // and a line past the end means the last line.
  QTextBlock b = doc->findBlockByNumber(std::max(0, p.Line));
  if (!b.isValid()) b = doc->lastBlock();
  // QTextBlock::length counts the block separator, so length − 1 is the end of the line. For
  // example, on "abc" (length 4), a Pos of 10 becomes 3.
  const int col = std::clamp(p.Pos, 0, std::max(0, b.length() - 1));
  QTextCursor c(doc);
  c.setPosition(b.position() + col);
  m->setTextCursor(c);
}

// Page 0 is the keyboard tab, 1 is the file tab, and 2 is the advanced tab, whose inner tabs are
// TCP, HTTP and UDP. Any other index gives nullptr, and the callers then insert nothing.
QPlainTextEdit* TFrmMainKorvane::GetActiveMacroMemo() const {
  switch (pagesTabWidget->currentIndex()) {
    case 0:
      return keyboardTab_->keyboardTemplateEdit;
    case 1:
      return fileTab_->fileTemplateEdit;
    case 2:
      switch (advancedTab_->advancedTabWidget->currentIndex()) {
        case 0:
          return advancedTab_->tcpTemplateEdit;
        case 1:
          return advancedTab_->httpTemplateEdit;
        case 2:
          return advancedTab_->udpTemplateEdit;
        default:
          return nullptr;
      }
    default:
      return nullptr;
  }
}

// The token goes in right after the caret, which then stands behind it; a selection stays as it
// is (nothing is replaced); the editor takes the focus.
void TFrmMainKorvane::InsertToken(QPlainTextEdit* memo, const QString& token) {
  if (!memo || token.isEmpty()) return;
  QTextCursor c = memo->textCursor();
  // Setting the position to itself drops the anchor, so insertText adds the token at the caret
  // instead of replacing the selected text.
  c.setPosition(c.position());
  c.insertText(token);
  // c is a copy, so it must be set back for the editor's caret to end up behind the token.
  memo->setTextCursor(c);
  memo->setFocus();
}

void TFrmMainKorvane::MoveCaretToPoint(QPlainTextEdit* memo, const QPoint& point) {
  const QTextCursor at = memo->cursorForPosition(point);
  TCaretPosition p{at.blockNumber(), at.positionInBlock()};
  const QTextBlock b = memo->document()->findBlockByNumber(p.Line);
  // Dropped just behind an opening brace: the token lands before it, not inside a token.
  if (b.isValid() && p.Pos > 0 && b.text().at(p.Pos - 1) == QChar('{')) --p.Pos;
  SetMemoCaret(memo, p);
}

// The token goes to the editor of the visible tab, not to an editor tied to the list that was
// clicked.
void TFrmMainKorvane::insertCardToken(QListWidget* sender) {
  const int i = SelectedRow(sender);
  if (i < 0) return;
  QPlainTextEdit* m = GetActiveMacroMemo();
  if (!m) return;
  InsertToken(m, CardListToken(i));
}

void TFrmMainKorvane::insertKey() {
  const int i = SelectedRow(keyboardTab_->keyboardKeysList);
  if (i < 0) return;
  QString token;
  // Rows below ModifierSymbols.size() take the modifier's symbol. Every later row is wrapped in
  // braces, so a row reading F5 gives "{F5}".
  if (i < static_cast<int>(ModifierSymbols.size())) token = QUtf8(ModifierSymbols[static_cast<size_t>(i)].Symbol);
  else token = "{" + keyboardTab_->keyboardKeysList->item(i)->text() + "}";
  // The key always goes to the keyboard template, whichever tab is showing.
  InsertToken(keyboardTab_->keyboardTemplateEdit, token);
}

void TFrmMainKorvane::insertControlChar(QListWidget* sender) {
  const int i = SelectedRow(sender);
  // Rows past the ControlCharTokens table insert nothing.
  if (i < 0 || i >= static_cast<int>(ControlCharTokens.size())) return;
  QPlainTextEdit* m = GetActiveMacroMemo();
  if (!m) return;
  InsertToken(m, QUtf8(ControlCharTokens[static_cast<size_t>(i)].Symbol));
}

void TFrmMainKorvane::DropOnTemplate(QPlainTextEdit* memo, QListWidget* cardList, QListWidget* secondList,
                                     QObject* source, const QPoint& point) {
  auto* list = qobject_cast<QListWidget*>(source);
  if (!list) return;
  // The caret moves before the list is checked, so a row from another tab's list still moves the
  // caret but inserts nothing.
  MoveCaretToPoint(memo, point);
  // The row inserted is the list's selected row: the one being dragged. The double-click's
  // insertion goes to the visible tab's editor, which is the one dropped on.
  if (list == secondList) {
    // On the keyboard tab the second list is the keys list; on the other tabs it is the
    // control-character list.
    if (list == keyboardTab_->keyboardKeysList) insertKey();
    else insertControlChar(list);
  } else if (list == cardList) {
    insertCardToken(list);
  }
}

// Each handler passes its editor together with its own tab's token list and second list.
void TFrmMainKorvane::dropOnKeyboardTemplate(QObject* source, const QPoint& point) {
  DropOnTemplate(keyboardTab_->keyboardTemplateEdit, keyboardTab_->keyboardTokensList, keyboardTab_->keyboardKeysList,
                 source, point);
}
void TFrmMainKorvane::dropOnFileTemplate(QObject* source, const QPoint& point) {
  DropOnTemplate(fileTab_->fileTemplateEdit, fileTab_->fileTokensList, fileTab_->fileControlCharsList, source, point);
}
void TFrmMainKorvane::dropOnTcpTemplate(QObject* source, const QPoint& point) {
  DropOnTemplate(advancedTab_->tcpTemplateEdit, advancedTab_->tcpTokensList, advancedTab_->tcpControlCharsList, source,
                 point);
}
void TFrmMainKorvane::dropOnHttpTemplate(QObject* source, const QPoint& point) {
  DropOnTemplate(advancedTab_->httpTemplateEdit, advancedTab_->httpTokensList, advancedTab_->httpControlCharsList,
                 source, point);
}
void TFrmMainKorvane::dropOnUdpTemplate(QObject* source, const QPoint& point) {
  DropOnTemplate(advancedTab_->udpTemplateEdit, advancedTab_->udpTokensList, advancedTab_->udpControlCharsList, source,
                 point);
}

// Only the file tab's token list is taken here. The token is inserted directly, not through
// GetActiveMacroMemo, so it goes into the file-name field instead of the template.
void TFrmMainKorvane::dropOnFileName(QObject* source, const QPoint& point) {
  MoveCaretToPoint(fileTab_->fileNameEdit, point);
  if (source == fileTab_->fileTokensList) {
    const int i = SelectedRow(fileTab_->fileTokensList);
    if (i >= 0) {
      QTextCursor c = fileTab_->fileNameEdit->textCursor();
      // As in InsertToken, the selection collapses at the caret, so no selected text is replaced.
      c.setPosition(c.position());
      c.insertText(CardListToken(i));
      fileTab_->fileNameEdit->setTextCursor(c);
    }
  }
  // The field takes the focus even when the drop inserted nothing.
  fileTab_->fileNameEdit->setFocus();
}
