// The template editors: pick-list contents, tokens put in by double-click and by dropping a
// row onto an editor, caret placement.
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBlock>
#include <functional>

#include "DesktopHelpers.h"
#include "WindowFixture.h"

using namespace apptest;

namespace {

std::string Text(const QPlainTextEdit* m) { return m->toPlainText().toStdString(); }

QStringList Rows(const QListWidget* l) {
  QStringList r;
  for (int i = 0; i < l->count(); ++i) r << l->item(i)->text();
  return r;
}

// A real double-click on a row, as the mouse gives it.
void DoubleClickRow(QListWidget* l, int row) {
  l->scrollToItem(l->item(row));
  const QPointF p = l->visualItemRect(l->item(row)).center();
  QWidget* vp = l->viewport();
  const QPointF g = vp->mapToGlobal(p);
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release2(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &press);
  QApplication::sendEvent(vp, &release);
  QApplication::sendEvent(vp, &dbl);
  QApplication::sendEvent(vp, &release2);
}

// The point in the editor's viewport where the caret stands at (line, col).
QPoint PointAt(QPlainTextEdit* m, int line, int col) {
  QTextCursor c(m->document()->findBlockByNumber(line));
  c.setPosition(c.position() + col);
  return m->cursorRect(c).center();
}

class TemplateEditors : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Start();
    ASSERT_TRUE(w->EditsEnabled());
  }
  // Shows the tab (and inner tab) and puts `text` in the editor with the caret at (line, col).
  void Prepare(int tab, int advTab, QPlainTextEdit* m, const char* text, int line, int col) {
    w->PageControl1->setCurrentIndex(tab);
    if (advTab >= 0) w->PageControlAdv->setCurrentIndex(advTab);
    QCoreApplication::sendPostedEvents();  // the shown page's layout requests: the editor has its size
    m->setPlainText(QString::fromUtf8(text));
    TFrmMainKorvane::SetMemoCaret(m, TFrmMainKorvane::CaretPos(line, col));
  }
  int Row(QListWidget* l, const char* caption) {
    auto found = l->findItems(QString::fromUtf8(caption), Qt::MatchExactly);
    EXPECT_FALSE(found.isEmpty()) << caption;
    return found.isEmpty() ? -1 : l->row(found.front());
  }
  void Select(QListWidget* l, int row) { l->setCurrentRow(row, QItemSelectionModel::ClearAndSelect); }
};

TEST_F(TemplateEditors, PickListsHoldTheVocabularyInOrder) {
  const QStringList cards = Rows(w->sListBox2);
  ASSERT_EQ(cards.size(), 46);
  EXPECT_EQ(cards.front(), "Cod.Fiscale");
  EXPECT_EQ(cards[36], QString::fromUtf8("Data fine validità (gg/mm/aa)"));
  EXPECT_EQ(cards[37], "Data lettura (gg/mm/aaaa)");
  for (QListWidget* l : {w->sListBox4, w->sListBox6, w->sListBox8, w->sListBox10})
    EXPECT_EQ(Rows(l), cards) << l->objectName().toStdString();

  const QStringList keys = Rows(w->sListBox1);
  const QStringList expected = {"Shift", "Ctrl",    "Alt",       "~",        "+",     "^",    "%",   "(",     ")",
                                "{",     "}",       "BACKSPACE", "CAPSLOCK", "DEL",   "DOWN", "END", "ENTER", "ESC",
                                "F1",    "F10",     "F11",       "F12",      "F13",   "F14",  "F15", "F16",   "F2",
                                "F3",    "F4",      "F5",        "F6",       "F7",    "F8",   "F9",  "HOME",  "INS",
                                "LEFT",  "NUMLOCK", "PGDN",      "PGUP",     "RIGHT", "TAB",  "UP"};
  EXPECT_EQ(keys, expected);

  const QStringList ctl = {"CR+LF", "CR", "LF", "TAB", "STX", "ETX", "ESC"};
  for (QListWidget* l : {w->sListBox3, w->sListBox5, w->sListBox7, w->sListBox9})
    EXPECT_EQ(Rows(l), ctl) << l->objectName().toStdString();
}

TEST_F(TemplateEditors, DoubleClickPutsTheTokenAtTheCaret) {
  struct Case {
    int tab, advTab;
    QPlainTextEdit* memo;
    QListWidget* list;
    const char* row;
    const char* before;
    int line, col;
    const char* after;
    int caretCol;  // on the same line
  } cases[] = {
      {0, -1, w->Memo1, w->sListBox2, "Cod.Fiscale", "abc\ndef", 0, 3, "abc{CODFISCALE}\ndef", 15},
      {0, -1, w->Memo1, w->sListBox2, "Data lettura (gg/mm/aaaa)", "", 0, 0, "{L:GG/MM/AAAA}", 14},
      {0, -1, w->Memo1, w->sListBox1, "Shift", "ab", 0, 1, "a+b", 2},
      {0, -1, w->Memo1, w->sListBox1, "ENTER", "x\ny", 1, 0, "x\n{ENTER}y", 7},
      {0, -1, w->Memo1, w->sListBox1, "F10", "", 0, 0, "{F10}", 5},
      {0, -1, w->Memo1, w->sListBox1, "}", "", 0, 0, "{}}", 3},
      {1, -1, w->Memo3, w->sListBox6, "Cognome", "A=", 0, 2, "A={COGNOME}", 11},
      {1, -1, w->Memo3, w->sListBox5, "TAB", "ab", 0, 2, "ab{09}", 6},
      {2, 0, w->Memo2, w->sListBox3, "CR+LF", "X", 0, 1, "X{13}{10}", 9},
      {2, 0, w->Memo2, w->sListBox4, "Nome", "", 0, 0, "{NOME}", 6},
      {2, 1, w->Memo4, w->sListBox7, "ETX", "", 0, 0, "{03}", 4},
      {2, 1, w->Memo4, w->sListBox8, "Residenza", "", 0, 0, "{RESIDENZA}", 11},
      {2, 2, w->Memo5, w->sListBox9, "ESC", "", 0, 0, "{27}", 4},
      {2, 2, w->Memo5, w->sListBox10, "Ora lettura (hhmmss)", "", 0, 0, "{L:HHMMSS}", 10},
  };
  for (const auto& c : cases) {
    Prepare(c.tab, c.advTab, c.memo, c.before, c.line, c.col);
    const std::string memo1 = Text(w->Memo1);
    DoubleClickRow(c.list, Row(c.list, c.row));
    EXPECT_EQ(Text(c.memo), c.after) << c.row;
    auto caret = TFrmMainKorvane::MemoCaret(c.memo);
    EXPECT_EQ(caret.Line, c.line) << c.row;
    EXPECT_EQ(caret.Pos, c.caretCol) << c.row;
    EXPECT_FALSE(c.memo->textCursor().hasSelection());
    if (c.memo != w->Memo1) {
      EXPECT_EQ(Text(w->Memo1), memo1) << "only the visible tab's editor changes";
    }
  }
}

TEST_F(TemplateEditors, NothingIsInsertedWithoutARowOrAnEditor) {
  Prepare(0, -1, w->Memo1, "abc", 0, 1);
  w->sListBox2->clearSelection();
  w->sListBox2->setCurrentRow(-1);
  w->sListBox2DblClick(w->sListBox2);
  w->sListBox1->setCurrentRow(-1);
  w->sListBox1DblClick();
  EXPECT_EQ(Text(w->Memo1), "abc");

  // Tabs without an editor: "Opzioni", "Dati Tessera", "Log Eventi".
  std::vector<std::string> before;
  for (QPlainTextEdit* m : {w->Memo1, w->Memo2, w->Memo3, w->Memo4, w->Memo5, w->AdvMemo3}) before.push_back(Text(m));
  for (int tab : {3, 4, 5}) {
    w->PageControl1->setCurrentIndex(tab);
    EXPECT_EQ(w->GetActiveMacroMemo(), nullptr) << tab;
    Select(w->sListBox2, 0);
    w->sListBox2DblClick(w->sListBox2);
    Select(w->sListBox3, 0);
    w->sListBox3DblClick(w->sListBox3);
  }
  std::vector<std::string> after;
  for (QPlainTextEdit* m : {w->Memo1, w->Memo2, w->Memo3, w->Memo4, w->Memo5, w->AdvMemo3}) after.push_back(Text(m));
  EXPECT_EQ(after, before);

  w->PageControl1->setCurrentIndex(2);
  const QPlainTextEdit* expected[] = {w->Memo2, w->Memo4, w->Memo5};
  for (int adv = 0; adv < 3; ++adv) {
    w->PageControlAdv->setCurrentIndex(adv);
    EXPECT_EQ(w->GetActiveMacroMemo(), expected[adv]);
  }
}

TEST_F(TemplateEditors, ASelectionIsKeptAndTheTokenGoesBehindTheCaret) {
  Prepare(0, -1, w->Memo1, "abcdef", 0, 0);
  QTextCursor c = w->Memo1->textCursor();
  c.setPosition(1);
  c.setPosition(3, QTextCursor::KeepAnchor);  // "bc" selected, caret behind it
  w->Memo1->setTextCursor(c);
  Select(w->sListBox1, Row(w->sListBox1, "TAB"));
  w->sListBox1DblClick();
  EXPECT_EQ(Text(w->Memo1), "abc{TAB}def");
}

TEST_F(TemplateEditors, DroppingARowPutsItsTokenWhereItFalls) {
  // Right behind the "{" of "{NOME}": the token lands before the brace.
  Prepare(1, -1, w->Memo3, "{NOME}", 0, 6);
  Select(w->sListBox6, Row(w->sListBox6, "Cognome"));
  w->Memo3DragDrop(w->sListBox6, PointAt(w->Memo3, 0, 1));
  EXPECT_EQ(Text(w->Memo3), "{COGNOME}{NOME}");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->Memo3).Pos, 9);

  // On the second line, mid-word.
  Prepare(1, -1, w->Memo3, "A=\nB=xy", 0, 0);
  Select(w->sListBox5, Row(w->sListBox5, "CR+LF"));
  w->Memo3DragDrop(w->sListBox5, PointAt(w->Memo3, 1, 2));
  EXPECT_EQ(Text(w->Memo3), "A=\nB={13}{10}xy");

  // The keyboard tab: a key row and a card row.
  Prepare(0, -1, w->Memo1, "ab", 0, 0);
  Select(w->sListBox1, Row(w->sListBox1, "ESC"));
  w->Memo1DragDrop(w->sListBox1, PointAt(w->Memo1, 0, 1));
  EXPECT_EQ(Text(w->Memo1), "a{ESC}b");
  Select(w->sListBox2, Row(w->sListBox2, "Sesso"));
  w->Memo1DragDrop(w->sListBox2, PointAt(w->Memo1, 0, 7));
  EXPECT_EQ(Text(w->Memo1), "a{ESC}b{SESSO}");
  EXPECT_TRUE(w->Memo1->hasFocus() || !w->isActiveWindow());

  // TCP, HTTP, UDP.
  struct Adv {
    int adv;
    QPlainTextEdit* memo;
    QListWidget* card;
    void (TFrmMainKorvane::*drop)(QObject*, const QPoint&);
  } advs[] = {{0, w->Memo2, w->sListBox4, &TFrmMainKorvane::Memo2DragDrop},
              {1, w->Memo4, w->sListBox8, &TFrmMainKorvane::Memo4DragDrop},
              {2, w->Memo5, w->sListBox10, &TFrmMainKorvane::Memo5DragDrop}};
  for (const auto& a : advs) {
    Prepare(2, a.adv, a.memo, "xy", 0, 0);
    Select(a.card, 1);
    // std::invoke, not ->*: GCC 12 with -fsanitize=undefined checks a stale object pointer there.
    std::invoke(a.drop, w, a.card, PointAt(a.memo, 0, 2));
    EXPECT_EQ(Text(a.memo), "xy{COGNOME}") << a.adv;
  }
}

TEST_F(TemplateEditors, DropsThatInsertNothing) {
  // Not a list box: nothing, not even the caret.
  Prepare(0, -1, w->Memo1, "abc", 0, 0);
  w->Memo1DragDrop(w->Memo2, PointAt(w->Memo1, 0, 2));
  w->Memo1DragDrop(nullptr, PointAt(w->Memo1, 0, 2));
  EXPECT_EQ(Text(w->Memo1), "abc");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->Memo1).Pos, 0);

  // Another tab's list: the caret moves to the drop point, no token.
  Prepare(1, -1, w->Memo3, "abc", 0, 0);
  Select(w->sListBox4, 0);
  w->Memo3DragDrop(w->sListBox4, PointAt(w->Memo3, 0, 2));
  EXPECT_EQ(Text(w->Memo3), "abc");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->Memo3).Pos, 2);

  // A text dragged in from elsewhere (no pick list behind it) is refused too.
  Prepare(1, -1, w->Memo3, "abc", 0, 0);
  QMimeData mime;
  mime.setText("INTRUSO");
  QWidget* vp = w->Memo3->viewport();
  const QPointF at = PointAt(w->Memo3, 0, 1);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  EXPECT_EQ(Text(w->Memo3), "abc");
}

TEST_F(TemplateEditors, FileNameTakesCardTokensOnly) {
  w->PageControl1->setCurrentIndex(1);
  QCoreApplication::sendPostedEvents();
  w->AdvMemo3->setPlainText("dati_.txt");
  TFrmMainKorvane::SetMemoCaret(w->AdvMemo3, TFrmMainKorvane::CaretPos(0, 0));

  // A control character: the caret goes to the drop point, nothing is inserted.
  Select(w->sListBox5, Row(w->sListBox5, "CR"));
  w->AdvMemo3DragDrop(w->sListBox5, PointAt(w->AdvMemo3, 0, 5));
  EXPECT_EQ(Text(w->AdvMemo3), "dati_.txt");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->AdvMemo3).Pos, 5);

  Select(w->sListBox6, Row(w->sListBox6, "Cod.Fiscale"));
  w->AdvMemo3DragDrop(w->sListBox6, PointAt(w->AdvMemo3, 0, 5));
  EXPECT_EQ(Text(w->AdvMemo3), "dati_{CODFISCALE}.txt");
  Select(w->sListBox6, Row(w->sListBox6, "Ora lettura (hhmmss)"));
  w->AdvMemo3DragDrop(w->sListBox6, PointAt(w->AdvMemo3, 0, 0));
  EXPECT_EQ(Text(w->AdvMemo3), "{L:HHMMSS}dati_{CODFISCALE}.txt");
  // The keyboard tab's list is not for file names.
  Select(w->sListBox2, 0);
  w->AdvMemo3DragDrop(w->sListBox2, PointAt(w->AdvMemo3, 0, 0));
  EXPECT_EQ(Text(w->AdvMemo3), "{L:HHMMSS}dati_{CODFISCALE}.txt");
}

// The whole gesture with the real pointer on the X display: press on a row, drag it over the
// editor, release.
TEST_F(TemplateEditors, RealDragWithThePointer) {
  if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs an X display and xdotool";
  w->showNormal();
  w->raise();
  w->activateWindow();
  Prepare(0, -1, w->Memo1, "ab", 0, 0);
  // The gesture is aimed where Qt has the window: wait until the server shows it there (a window
  // manager places and frames it after the mapping).
  XDisplay x;
  ASSERT_TRUE(x.Open());
  ASSERT_TRUE(WaitUntil([&] {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return w->Memo1->isVisible() && w->sListBox2->isVisible() && x.Viewable(w->winId()) &&
           x.ScreenPosition(w->winId()) == std::make_pair(at.x(), at.y());
  }));
  QListWidget* l = w->sListBox2;
  const QPoint from = l->viewport()->mapToGlobal(l->visualItemRect(l->item(1)).center());
  const QPoint to = w->Memo1->viewport()->mapToGlobal(PointAt(w->Memo1, 0, 1));
  // One xdotool run in the background: the drag's own event loop runs while it plays.
  QStringList args = {
      "mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.1", "mousedown", "1", "sleep",
      "0.1"};
  // Several steps, so the list sees the drag start and the editor the drag move.
  for (int i = 1; i <= 8; ++i) {
    const QPoint p = from + (to - from) * i / 8;
    args << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep"
         << "0.06";
  }
  args << "mouseup"
       << "1";
  QProcess xdo;
  xdo.start("xdotool", args);
  ASSERT_TRUE(xdo.waitForStarted(kWaitBoundMs));
  EXPECT_TRUE(WaitUntil([this] { return Text(w->Memo1) == "a{COGNOME}b"; })) << Text(w->Memo1);
  WaitUntil([&xdo] { return xdo.state() == QProcess::NotRunning; });
  EXPECT_EQ(w->sListBox2->count(), 46);  // copied, not moved out of the list
}

}  // namespace
