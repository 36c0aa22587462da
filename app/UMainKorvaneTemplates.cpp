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
#include "template/korvaneConst.h"

namespace {

QString QUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The list's selected row, -1 when none.
int SelectedRow(const QListWidget* l) {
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
  TEditorDropFilter(QObject* parent, DropFn drop) : QObject(parent), drop_(std::move(drop)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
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
        QObject* source = d->source();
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
  for (QListWidget* l : {sListBox2, sListBox4, sListBox6, sListBox8, sListBox10})
    connect(l, &QListWidget::itemDoubleClicked, this, [this, l] { Guarded([this, l] { sListBox2DblClick(l); }); });
  connect(sListBox1, &QListWidget::itemDoubleClicked, this, [this] { Guarded([this] { sListBox1DblClick(); }); });
  for (QListWidget* l : {sListBox3, sListBox5, sListBox7, sListBox9})
    connect(l, &QListWidget::itemDoubleClicked, this, [this, l] { Guarded([this, l] { sListBox3DblClick(l); }); });
  // The rows are copied out, never moved out of their lists.
  for (QListWidget* l : {sListBox1, sListBox2, sListBox3, sListBox4, sListBox5, sListBox6, sListBox7, sListBox8,
                         sListBox9, sListBox10}) {
    l->setDragEnabled(true);
    l->setDragDropMode(QAbstractItemView::DragOnly);
    l->setDefaultDropAction(Qt::CopyAction);
  }

  using Drop = void (TFrmMainKorvane::*)(QObject*, const QPoint&);
  const std::pair<QPlainTextEdit*, Drop> editors[] = {
      {Memo1, &TFrmMainKorvane::Memo1DragDrop}, {Memo2, &TFrmMainKorvane::Memo2DragDrop},
      {Memo3, &TFrmMainKorvane::Memo3DragDrop}, {Memo4, &TFrmMainKorvane::Memo4DragDrop},
      {Memo5, &TFrmMainKorvane::Memo5DragDrop}, {AdvMemo3, &TFrmMainKorvane::AdvMemo3DragDrop},
  };
  for (const auto& [memo, fn] : editors) {
    memo->setAcceptDrops(true);
    memo->viewport()->setAcceptDrops(true);
    auto* filter = new TEditorDropFilter(memo, [this, fn](QObject* src, const QPoint& pt) { (this->*fn)(src, pt); });
    memo->viewport()->installEventFilter(filter);
  }
}

TFrmMainKorvane::TCaretPosition TFrmMainKorvane::MemoCaret(const QPlainTextEdit* m) {
  const QTextCursor c = m->textCursor();
  return {c.blockNumber(), c.positionInBlock()};
}

void TFrmMainKorvane::SetMemoCaret(QPlainTextEdit* m, TCaretPosition p) {
  QTextDocument* doc = m->document();
  QTextBlock b = doc->findBlockByNumber(std::max(0, p.Line));
  if (!b.isValid()) b = doc->lastBlock();
  const int col = std::clamp(p.Pos, 0, std::max(0, b.length() - 1));
  QTextCursor c(doc);
  c.setPosition(b.position() + col);
  m->setTextCursor(c);
}

QPlainTextEdit* TFrmMainKorvane::GetActiveMacroMemo() const {
  switch (PageControl1->currentIndex()) {
    case 0:
      return Memo1;
    case 1:
      return Memo3;
    case 2:
      switch (PageControlAdv->currentIndex()) {
        case 0:
          return Memo2;
        case 1:
          return Memo4;
        case 2:
          return Memo5;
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
  c.setPosition(c.position());
  c.insertText(token);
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

void TFrmMainKorvane::sListBox2DblClick(QListWidget* sender) {
  const int i = SelectedRow(sender);
  if (i < 0) return;
  QPlainTextEdit* m = GetActiveMacroMemo();
  if (!m) return;
  InsertToken(m, CardListToken(i));
}

void TFrmMainKorvane::sListBox1DblClick() {
  const int i = SelectedRow(sListBox1);
  if (i < 0) return;
  QString token;
  if (i < static_cast<int>(ModifierSymbols.size())) token = QUtf8(ModifierSymbols[static_cast<size_t>(i)].Symbol);
  else token = "{" + sListBox1->item(i)->text() + "}";
  InsertToken(Memo1, token);
}

void TFrmMainKorvane::sListBox3DblClick(QListWidget* sender) {
  const int i = SelectedRow(sender);
  if (i < 0 || i >= static_cast<int>(ControlCharTokens.size())) return;
  QPlainTextEdit* m = GetActiveMacroMemo();
  if (!m) return;
  InsertToken(m, QUtf8(ControlCharTokens[static_cast<size_t>(i)].Symbol));
}

void TFrmMainKorvane::DropOnTemplate(QPlainTextEdit* memo, QListWidget* cardList, QListWidget* secondList,
                                     QObject* source, const QPoint& point) {
  auto* list = qobject_cast<QListWidget*>(source);
  if (!list) return;
  MoveCaretToPoint(memo, point);
  // The row inserted is the list's selected row: the one being dragged. The double-click's
  // insertion goes to the visible tab's editor, which is the one dropped on.
  if (list == secondList) {
    if (list == sListBox1) sListBox1DblClick();
    else sListBox3DblClick(list);
  } else if (list == cardList) {
    sListBox2DblClick(list);
  }
}

void TFrmMainKorvane::Memo1DragDrop(QObject* source, const QPoint& point) {
  DropOnTemplate(Memo1, sListBox2, sListBox1, source, point);
}
void TFrmMainKorvane::Memo3DragDrop(QObject* source, const QPoint& point) {
  DropOnTemplate(Memo3, sListBox6, sListBox5, source, point);
}
void TFrmMainKorvane::Memo2DragDrop(QObject* source, const QPoint& point) {
  DropOnTemplate(Memo2, sListBox4, sListBox3, source, point);
}
void TFrmMainKorvane::Memo4DragDrop(QObject* source, const QPoint& point) {
  DropOnTemplate(Memo4, sListBox8, sListBox7, source, point);
}
void TFrmMainKorvane::Memo5DragDrop(QObject* source, const QPoint& point) {
  DropOnTemplate(Memo5, sListBox10, sListBox9, source, point);
}

void TFrmMainKorvane::AdvMemo3DragDrop(QObject* source, const QPoint& point) {
  MoveCaretToPoint(AdvMemo3, point);
  if (source == sListBox6) {
    const int i = SelectedRow(sListBox6);
    if (i >= 0) {
      QTextCursor c = AdvMemo3->textCursor();
      c.setPosition(c.position());
      c.insertText(CardListToken(i));
      AdvMemo3->setTextCursor(c);
    }
  }
  AdvMemo3->setFocus();
}
