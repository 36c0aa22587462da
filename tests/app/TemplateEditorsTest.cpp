// The template editors: pick-list contents, tokens put in by double-click and by dropping a
// row onto an editor, caret placement.
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBlock>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DesktopHelpers.h"
#include "WindowFixture.h"

using namespace apptest;

namespace {

// Reads the editor's whole plain text as a std::string, so gtest can compare and print it
// directly; a text of several lines keeps its "\n" separators.
std::string Text(const QPlainTextEdit* m) { return m->toPlainText().toStdString(); }

// Collects the caption of every row in row order; an empty list gives an empty QStringList, so the
// result compares with EXPECT_EQ against a literal list.
QStringList Rows(const QListWidget* l) {
  QStringList r;
  for (int i = 0; i < l->count(); ++i) r << l->item(i)->text();
  return r;
}

// A real double-click on a row, as the mouse gives it.
void DoubleClickRow(QListWidget* l, int row) {
  // Scrolling first keeps the row's rectangle inside the viewport, so the computed point is one
  // the viewport actually shows and its hit test finds this row.
  l->scrollToItem(l->item(row));
  const QPointF p = l->visualItemRect(l->item(row)).center();
  QWidget* vp = l->viewport();
  const QPointF g = vp->mapToGlobal(p);
  // The four events follow the order Qt gets from a real double click: press, release,
  // double-click, release. All go to the viewport, the widget that receives the list's mouse
  // input, with the left button held on press and double-click and no buttons held on release.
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
  // cursorRect is in viewport coordinates, the same space the drop methods and the synthetic drag
  // events below are given.
  return m->cursorRect(c).center();
}

// Every test starts with a started main window `w` whose edits are enabled; the assertion stops a
// test before its body if edits are off.
class TemplateEditors : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Start();
    ASSERT_TRUE(w->EditsEnabled());
  }
  // Shows the tab (and inner tab) and puts `text` in the editor with the caret at (line, col).
  void Prepare(int tab, int advTab, QPlainTextEdit* m, const char* text, int line, int col) {
    // The outer page is set before the inner one, because the inner index only picks TCP, HTTP or
    // UDP on page 2; an advTab below zero leaves the inner widget as it is.
    w->pagesTabWidget->setCurrentIndex(tab);
    if (advTab >= 0) w->advancedTab()->advancedTabWidget->setCurrentIndex(advTab);
    QCoreApplication::sendPostedEvents();  // the shown page's layout requests: the editor has its size
    m->setPlainText(QString::fromUtf8(text));
    // The caret is placed after the text is set, because setting the text replaces the document
    // the caret stands in.
    TFrmMainKorvane::SetMemoCaret(m, TFrmMainKorvane::CaretPos(line, col));
  }
  // Finds a row by its exact caption; a missing caption records a non-fatal failure naming it and
  // returns -1, so the test goes on but its later checks fail.
  int Row(QListWidget* l, const char* caption) {
    auto found = l->findItems(QString::fromUtf8(caption), Qt::MatchExactly);
    EXPECT_FALSE(found.isEmpty()) << caption;
    return found.isEmpty() ? -1 : l->row(found.front());
  }
  // ClearAndSelect leaves one row both current and the only selected one, as a click on it would.
  void Select(QListWidget* l, int row) { l->setCurrentRow(row, QItemSelectionModel::ClearAndSelect); }
};

// The keyboard card list sets the vocabulary: 46 rows, a fixed first row, and rows 36 and 37
// checked to pin the order of the date entries; the four other card lists must equal it row for
// row.
TEST_F(TemplateEditors, PickListsHoldTheVocabularyInOrder) {
  const QStringList cards = Rows(w->keyboardTab()->keyboardTokensList);
  ASSERT_EQ(cards.size(), 46);
  EXPECT_EQ(cards.front(), "Cod.Fiscale");
  EXPECT_EQ(cards[36], QString::fromUtf8("Data fine validità (gg/mm/aa)"));
  EXPECT_EQ(cards[37], "Data lettura (gg/mm/aaaa)");
  for (QListWidget* l : {w->advancedTab()->tcpTokensList, w->fileTab()->fileTokensList,
                         w->advancedTab()->httpTokensList, w->advancedTab()->udpTokensList})
    EXPECT_EQ(Rows(l), cards) << l->objectName().toStdString();

  // Modifiers and literal symbols come first, then named keys in plain string order, which is why
  // "F10" to "F16" stand before "F2".
  const QStringList keys = Rows(w->keyboardTab()->keyboardKeysList);
  const QStringList expected = {"Shift", "Ctrl",    "Alt",       "~",        "+",     "^",    "%",   "(",     ")",
                                "{",     "}",       "BACKSPACE", "CAPSLOCK", "DEL",   "DOWN", "END", "ENTER", "ESC",
                                "F1",    "F10",     "F11",       "F12",      "F13",   "F14",  "F15", "F16",   "F2",
                                "F3",    "F4",      "F5",        "F6",       "F7",    "F8",   "F9",  "HOME",  "INS",
                                "LEFT",  "NUMLOCK", "PGDN",      "PGUP",     "RIGHT", "TAB",  "UP"};
  EXPECT_EQ(keys, expected);

  // One fixed seven-row order of control characters is shared by the TCP, file, HTTP and UDP
  // lists.
  const QStringList ctl = {"CR+LF", "CR", "LF", "TAB", "STX", "ETX", "ESC"};
  for (QListWidget* l : {w->advancedTab()->tcpControlCharsList, w->fileTab()->fileControlCharsList,
                         w->advancedTab()->httpControlCharsList, w->advancedTab()->udpControlCharsList})
    EXPECT_EQ(Rows(l), ctl) << l->objectName().toStdString();
}

TEST_F(TemplateEditors, DoubleClickPutsTheTokenAtTheCaret) {
  // Worked cases: "abc\ndef" with the caret at (0,3) plus "{CODFISCALE}" (12 characters) gives
  // caret column 3 + 12 = 15; "Shift" puts a bare "+" so "ab" at column 1 becomes "a+b" with the
  // caret at 2; "}" is wrapped as "{}}"; "CR+LF" gives two codes, "{13}{10}", and no real line
  // break.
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
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardTokensList, "Cod.Fiscale", "abc\ndef",
       0, 3, "abc{CODFISCALE}\ndef", 15},
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardTokensList, "Data lettura (gg/mm/aaaa)",
       "", 0, 0, "{L:GG/MM/AAAA}", 14},
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardKeysList, "Shift", "ab", 0, 1, "a+b",
       2},
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardKeysList, "ENTER", "x\ny", 1, 0,
       "x\n{ENTER}y", 7},
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardKeysList, "F10", "", 0, 0, "{F10}", 5},
      {0, -1, w->keyboardTab()->keyboardTemplateEdit, w->keyboardTab()->keyboardKeysList, "}", "", 0, 0, "{}}", 3},
      {1, -1, w->fileTab()->fileTemplateEdit, w->fileTab()->fileTokensList, "Cognome", "A=", 0, 2, "A={COGNOME}", 11},
      {1, -1, w->fileTab()->fileTemplateEdit, w->fileTab()->fileControlCharsList, "TAB", "ab", 0, 2, "ab{09}", 6},
      {2, 0, w->advancedTab()->tcpTemplateEdit, w->advancedTab()->tcpControlCharsList, "CR+LF", "X", 0, 1, "X{13}{10}",
       9},
      {2, 0, w->advancedTab()->tcpTemplateEdit, w->advancedTab()->tcpTokensList, "Nome", "", 0, 0, "{NOME}", 6},
      {2, 1, w->advancedTab()->httpTemplateEdit, w->advancedTab()->httpControlCharsList, "ETX", "", 0, 0, "{03}", 4},
      {2, 1, w->advancedTab()->httpTemplateEdit, w->advancedTab()->httpTokensList, "Residenza", "", 0, 0, "{RESIDENZA}",
       11},
      {2, 2, w->advancedTab()->udpTemplateEdit, w->advancedTab()->udpControlCharsList, "ESC", "", 0, 0, "{27}", 4},
      {2, 2, w->advancedTab()->udpTemplateEdit, w->advancedTab()->udpTokensList, "Ora lettura (hhmmss)", "", 0, 0,
       "{L:HHMMSS}", 10},
  };
  for (const auto& c : cases) {
    Prepare(c.tab, c.advTab, c.memo, c.before, c.line, c.col);
    // Snapshot of the keyboard editor taken after Prepare and before the click, so a click in
    // another page's list can be checked to leave the keyboard editor as it was.
    const std::string memo1 = Text(w->keyboardTab()->keyboardTemplateEdit);
    DoubleClickRow(c.list, Row(c.list, c.row));
    EXPECT_EQ(Text(c.memo), c.after) << c.row;
    // The caret must stay on the line it started on and stand right after the inserted text, at
    // column caretCol.
    auto caret = TFrmMainKorvane::MemoCaret(c.memo);
    EXPECT_EQ(caret.Line, c.line) << c.row;
    EXPECT_EQ(caret.Pos, c.caretCol) << c.row;
    // The token is typed in at the caret, not left selected.
    EXPECT_FALSE(c.memo->textCursor().hasSelection());
    if (c.memo != w->keyboardTab()->keyboardTemplateEdit) {
      EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), memo1) << "only the visible tab's editor changes";
    }
  }
}

TEST_F(TemplateEditors, NothingIsInsertedWithoutARowOrAnEditor) {
  Prepare(0, -1, w->keyboardTab()->keyboardTemplateEdit, "abc", 0, 1);
  // With neither a selected row nor a current row, inserting from the card list must do nothing;
  // the keys list is then emptied of its current row the same way.
  w->keyboardTab()->keyboardTokensList->clearSelection();
  w->keyboardTab()->keyboardTokensList->setCurrentRow(-1);
  w->insertCardToken(w->keyboardTab()->keyboardTokensList);
  w->keyboardTab()->keyboardKeysList->setCurrentRow(-1);
  w->insertKey();
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "abc");

  // Tabs without an editor: "Opzioni", "Dati Tessera", "Log Eventi".
  std::vector<std::string> before;
  // Snapshot of all six editors, the file-name editor included, so any change made from a page
  // without an editor shows up.
  for (QPlainTextEdit* m :
       {w->keyboardTab()->keyboardTemplateEdit, w->advancedTab()->tcpTemplateEdit, w->fileTab()->fileTemplateEdit,
        w->advancedTab()->httpTemplateEdit, w->advancedTab()->udpTemplateEdit, w->fileTab()->fileNameEdit})
    before.push_back(Text(m));
  // On each of these pages the active memo is null, so even with a row selected in the keyboard
  // card list and in the TCP control list, neither insertion may touch any editor.
  for (int tab : {3, 4, 5}) {
    w->pagesTabWidget->setCurrentIndex(tab);
    EXPECT_EQ(w->GetActiveMacroMemo(), nullptr) << tab;
    Select(w->keyboardTab()->keyboardTokensList, 0);
    w->insertCardToken(w->keyboardTab()->keyboardTokensList);
    Select(w->advancedTab()->tcpControlCharsList, 0);
    w->insertControlChar(w->advancedTab()->tcpControlCharsList);
  }
  std::vector<std::string> after;
  for (QPlainTextEdit* m :
       {w->keyboardTab()->keyboardTemplateEdit, w->advancedTab()->tcpTemplateEdit, w->fileTab()->fileTemplateEdit,
        w->advancedTab()->httpTemplateEdit, w->advancedTab()->udpTemplateEdit, w->fileTab()->fileNameEdit})
    after.push_back(Text(m));
  EXPECT_EQ(after, before);

  // On page 2 the active memo follows the inner tab: index 0 gives the TCP editor, 1 HTTP, 2 UDP.
  w->pagesTabWidget->setCurrentIndex(2);
  const QPlainTextEdit* expected[] = {w->advancedTab()->tcpTemplateEdit, w->advancedTab()->httpTemplateEdit,
                                      w->advancedTab()->udpTemplateEdit};
  for (int adv = 0; adv < 3; ++adv) {
    w->advancedTab()->advancedTabWidget->setCurrentIndex(adv);
    EXPECT_EQ(w->GetActiveMacroMemo(), expected[adv]);
  }
}

TEST_F(TemplateEditors, ASelectionIsKeptAndTheTokenGoesBehindTheCaret) {
  Prepare(0, -1, w->keyboardTab()->keyboardTemplateEdit, "abcdef", 0, 0);
  QTextCursor c = w->keyboardTab()->keyboardTemplateEdit->textCursor();
  c.setPosition(1);
  c.setPosition(3, QTextCursor::KeepAnchor);  // "bc" selected, caret behind it
  w->keyboardTab()->keyboardTemplateEdit->setTextCursor(c);
  Select(w->keyboardTab()->keyboardKeysList, Row(w->keyboardTab()->keyboardKeysList, "TAB"));
  // The selected "bc" is not replaced: "{TAB}" goes in at the caret, position 3, giving
  // "abc{TAB}def".
  w->insertKey();
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "abc{TAB}def");
}

TEST_F(TemplateEditors, DroppingARowPutsItsTokenWhereItFalls) {
  // Right behind the "{" of "{NOME}": the token lands before the brace.
  Prepare(1, -1, w->fileTab()->fileTemplateEdit, "{NOME}", 0, 6);
  Select(w->fileTab()->fileTokensList, Row(w->fileTab()->fileTokensList, "Cognome"));
  // The drop point is between "{" and "N", yet the token lands at position 0, ahead of the whole
  // "{NOME}" token; the caret then stands at 9, the length of "{COGNOME}", no longer at the 6 that
  // Prepare set.
  w->dropOnFileTemplate(w->fileTab()->fileTokensList, PointAt(w->fileTab()->fileTemplateEdit, 0, 1));
  EXPECT_EQ(Text(w->fileTab()->fileTemplateEdit), "{COGNOME}{NOME}");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->fileTab()->fileTemplateEdit).Pos, 9);

  // On the second line, mid-word.
  Prepare(1, -1, w->fileTab()->fileTemplateEdit, "A=\nB=xy", 0, 0);
  Select(w->fileTab()->fileControlCharsList, Row(w->fileTab()->fileControlCharsList, "CR+LF"));
  w->dropOnFileTemplate(w->fileTab()->fileControlCharsList, PointAt(w->fileTab()->fileTemplateEdit, 1, 2));
  EXPECT_EQ(Text(w->fileTab()->fileTemplateEdit), "A=\nB={13}{10}xy");

  // The keyboard tab: a key row and a card row.
  Prepare(0, -1, w->keyboardTab()->keyboardTemplateEdit, "ab", 0, 0);
  Select(w->keyboardTab()->keyboardKeysList, Row(w->keyboardTab()->keyboardKeysList, "ESC"));
  // Column 1 of "ab" gives "a{ESC}b"; the next drop at column 7 is the end of that 7-character
  // text, so "{SESSO}" is appended.
  w->dropOnKeyboardTemplate(w->keyboardTab()->keyboardKeysList, PointAt(w->keyboardTab()->keyboardTemplateEdit, 0, 1));
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "a{ESC}b");
  Select(w->keyboardTab()->keyboardTokensList, Row(w->keyboardTab()->keyboardTokensList, "Sesso"));
  w->dropOnKeyboardTemplate(w->keyboardTab()->keyboardTokensList,
                            PointAt(w->keyboardTab()->keyboardTemplateEdit, 0, 7));
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "a{ESC}b{SESSO}");
  // After a drop the editor holds the focus; focus only sticks while the window is active, so an
  // inactive window is let through.
  EXPECT_TRUE(w->keyboardTab()->keyboardTemplateEdit->hasFocus() || !w->isActiveWindow());

  // TCP, HTTP, UDP.
  struct Adv {
    int adv;
    QPlainTextEdit* memo;
    QListWidget* card;
    void (TFrmMainKorvane::*drop)(QObject*, const QPoint&);
  } advs[] = {
      {0, w->advancedTab()->tcpTemplateEdit, w->advancedTab()->tcpTokensList, &TFrmMainKorvane::dropOnTcpTemplate},
      {1, w->advancedTab()->httpTemplateEdit, w->advancedTab()->httpTokensList, &TFrmMainKorvane::dropOnHttpTemplate},
      {2, w->advancedTab()->udpTemplateEdit, w->advancedTab()->udpTokensList, &TFrmMainKorvane::dropOnUdpTemplate}};
  for (const auto& a : advs) {
    Prepare(2, a.adv, a.memo, "xy", 0, 0);
    // Row 1 of each card list is "Cognome", hence "{COGNOME}"; column 2 of "xy" is the end of the
    // text.
    Select(a.card, 1);
    // std::invoke, not ->*: GCC 12 with -fsanitize=undefined checks a stale object pointer there.
    std::invoke(a.drop, w, a.card, PointAt(a.memo, 0, 2));
    EXPECT_EQ(Text(a.memo), "xy{COGNOME}") << a.adv;
  }
}

TEST_F(TemplateEditors, DropsThatInsertNothing) {
  // Not a list box: nothing, not even the caret.
  Prepare(0, -1, w->keyboardTab()->keyboardTemplateEdit, "abc", 0, 0);
  // The source is first another editor, not a list, then null; neither may change the text, and
  // the caret stays at 0.
  w->dropOnKeyboardTemplate(w->advancedTab()->tcpTemplateEdit, PointAt(w->keyboardTab()->keyboardTemplateEdit, 0, 2));
  w->dropOnKeyboardTemplate(nullptr, PointAt(w->keyboardTab()->keyboardTemplateEdit, 0, 2));
  EXPECT_EQ(Text(w->keyboardTab()->keyboardTemplateEdit), "abc");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->keyboardTab()->keyboardTemplateEdit).Pos, 0);

  // Another tab's list: the caret moves to the drop point, no token.
  Prepare(1, -1, w->fileTab()->fileTemplateEdit, "abc", 0, 0);
  Select(w->advancedTab()->tcpTokensList, 0);
  // A card list from another page is refused as a source, but the caret still moves to the drop
  // point, column 2.
  w->dropOnFileTemplate(w->advancedTab()->tcpTokensList, PointAt(w->fileTab()->fileTemplateEdit, 0, 2));
  EXPECT_EQ(Text(w->fileTab()->fileTemplateEdit), "abc");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->fileTab()->fileTemplateEdit).Pos, 2);

  // A text dragged in from elsewhere (no pick list behind it) is refused too.
  Prepare(1, -1, w->fileTab()->fileTemplateEdit, "abc", 0, 0);
  // The mime data outlives both events, which hold a pointer to it.
  QMimeData mime;
  mime.setText("INTRUSO");
  QWidget* vp = w->fileTab()->fileTemplateEdit->viewport();
  const QPointF at = PointAt(w->fileTab()->fileTemplateEdit, 0, 1);
  // The editor accepts a plain-text drag as it enters and narrows the offered Copy|Move to
  // CopyAction, so refusal only happens at the drop itself.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  EXPECT_EQ(Text(w->fileTab()->fileTemplateEdit), "abc");
}

TEST_F(TemplateEditors, FileNameTakesCardTokensOnly) {
  // Same steps as Prepare, done by hand because the file-name editor sits on page 1 with no inner
  // tab.
  w->pagesTabWidget->setCurrentIndex(1);
  QCoreApplication::sendPostedEvents();
  w->fileTab()->fileNameEdit->setPlainText("dati_.txt");
  TFrmMainKorvane::SetMemoCaret(w->fileTab()->fileNameEdit, TFrmMainKorvane::CaretPos(0, 0));

  // A control character: the caret goes to the drop point, nothing is inserted.
  Select(w->fileTab()->fileControlCharsList, Row(w->fileTab()->fileControlCharsList, "CR"));
  // Column 5 of "dati_.txt" is just after "dati_"; a control character is refused there, but the
  // caret moves to it.
  w->dropOnFileName(w->fileTab()->fileControlCharsList, PointAt(w->fileTab()->fileNameEdit, 0, 5));
  EXPECT_EQ(Text(w->fileTab()->fileNameEdit), "dati_.txt");
  EXPECT_EQ(TFrmMainKorvane::MemoCaret(w->fileTab()->fileNameEdit).Pos, 5);

  Select(w->fileTab()->fileTokensList, Row(w->fileTab()->fileTokensList, "Cod.Fiscale"));
  // "{CODFISCALE}" goes in at column 5, before ".txt".
  w->dropOnFileName(w->fileTab()->fileTokensList, PointAt(w->fileTab()->fileNameEdit, 0, 5));
  EXPECT_EQ(Text(w->fileTab()->fileNameEdit), "dati_{CODFISCALE}.txt");
  Select(w->fileTab()->fileTokensList, Row(w->fileTab()->fileTokensList, "Ora lettura (hhmmss)"));
  w->dropOnFileName(w->fileTab()->fileTokensList, PointAt(w->fileTab()->fileNameEdit, 0, 0));
  EXPECT_EQ(Text(w->fileTab()->fileNameEdit), "{L:HHMMSS}dati_{CODFISCALE}.txt");
  // The keyboard tab's list is not for file names.
  Select(w->keyboardTab()->keyboardTokensList, 0);
  // The keyboard page's card list is refused for file names: the text stays as it was.
  w->dropOnFileName(w->keyboardTab()->keyboardTokensList, PointAt(w->fileTab()->fileNameEdit, 0, 0));
  EXPECT_EQ(Text(w->fileTab()->fileNameEdit), "{L:HHMMSS}dati_{CODFISCALE}.txt");
}

// Every file below the data folder with its content.
std::map<std::string, std::string> DataFiles(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files[it->path().lexically_relative(root).string()] = ReadFileBytes(it->path());
  return files;
}

// "Salva" with characters the program's code page lacks in a template: one box names them, editor
// by editor; nothing is saved and every editor keeps what was typed. Corrected, "Salva" saves.
TEST_F(TemplateEditors, SalvaNamesCharactersTheProgramCannotKeepAndSavesNothing) {
  TKeyboardTab* k = w->keyboardTab();
  TFileTab* f = w->fileTab();
  TAdvancedTab* a = w->advancedTab();
  struct Case {
    QPlainTextEdit* editor;
    QPushButton* save;
    const char* typed;  // UTF-8
    const char* named;  // its line in the box
  } cases[] = {
      {k->keyboardTemplateEdit, k->keyboardSaveButton,
       "{COGNOME} \u03A9\u03BC\u03AD\u03B3\u03B1 \u041C\u043E\u0441\u043A\u0432\u0430 \u6771\u4EAC "
       "\u0100\u0112\u0141\u0150{ENTER}",
       "Emulazione tastiera: \u03A9 \u03BC \u03AD \u03B3 \u03B1 \u041C \u043E \u0441 \u043A \u0432 \u0430 \u6771 "
       "\u4EAC \u0100 \u0112 \u0141 \u0150"},
      {f->fileTemplateEdit, f->fileSaveButton, "A={COGNOME}\n\u0141\u00F3d\u017A \u0141",
       "File di testo: \u0141 \u017A"},
      {f->fileNameEdit, f->fileSaveButton, "\u0414\u0430\u0442\u0430_{CODFISCALE}.txt",
       "Nome File: \u0414 \u0430 \u0442"},
      {a->tcpTemplateEdit, a->tcpSaveButton, "x\u200By", "TCP Client: U+200B"},  // not seen: its code
      {a->httpTemplateEdit, a->httpSaveButton, "\U0001F600", "Http Server: \U0001F600"},
      {a->udpTemplateEdit, a->udpSaveButton, "\u6771\u4EAC\u6771", "UDP Client: \u6771 \u4EAC"},
  };
  w->saveChanges();  // a first save: the files are there to compare with
  const auto saved = DataFiles(home.dataFolder());
  ASSERT_FALSE(saved.empty());
  // One refused save: exactly one error box with the fixed heading, each bad editor's line ending
  // in a newline, the typed text still in every bad editor, no other message, the data folder byte
  // for byte as at the first save, and no new save line in the log.
  auto refused = [&](const std::vector<const Case*>& bad, QPushButton* save) {
    boxes.errors.clear();
    // Counts every "Impostazioni salvate" in the log, searching again from one past each hit; the
    // count is compared before and after, since the first save already wrote one.
    auto savedLines = [this] {
      const std::string log = Log();
      size_t n = 0;
      for (size_t p = log.find("Impostazioni salvate"); p != std::string::npos;
           p = log.find("Impostazioni salvate", p + 1))
        ++n;
      return n;
    };
    const size_t savesBefore = savedLines();
    save->click();
    ASSERT_EQ(boxes.errors.size(), 1u);
    const QString box = boxes.errors[0];
    EXPECT_TRUE(
        box.startsWith(QString::fromUtf8("Salvataggio non eseguito: il programma usa il set di caratteri "
                                         "Windows-1252 (alfabeto latino) e non pu\u00F2 conservare questi "
                                         "caratteri:\n\n")))
        << box.toStdString();
    for (const Case* c : bad) {
      EXPECT_TRUE(box.contains(QString::fromUtf8(c->named) + "\n")) << box.toStdString();
      EXPECT_EQ(c->editor->toPlainText(), QString::fromUtf8(c->typed));
    }
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(DataFiles(home.dataFolder()), saved);
    EXPECT_EQ(savedLines(), savesBefore);
  };
  // Each case is tried alone, and the editor gets its old text back so the next case has only one
  // bad editor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const QString before = c.editor->toPlainText();
    c.editor->setPlainText(QString::fromUtf8(c.typed));
    refused({&c}, c.save);
    c.editor->setPlainText(before);
  }
  // Two editors at once: one box names both, in the order of the tabs.
  cases[1].editor->setPlainText(QString::fromUtf8(cases[1].typed));
  cases[5].editor->setPlainText(QString::fromUtf8(cases[5].typed));
  // The options page's save button is pressed, and both editors on other pages are still checked
  // and named.
  refused({&cases[1], &cases[5]}, w->optionsTab()->optionsSaveButton);
  EXPECT_LT(boxes.errors[0].indexOf("File di testo"), boxes.errors[0].indexOf("UDP Client"));

  // Corrected: saved. An accent typed as a mark of its own after its letter is the accented letter.
  cases[1].editor->setPlainText("A={COGNOME}");
  cases[5].editor->setPlainText(QString::fromUtf8("Citta\u0300"));
  boxes.errors.clear();
  // The UDP save button also writes file.dfx, as its check below shows.
  a->udpSaveButton->click();
  EXPECT_TRUE(boxes.errors.empty());
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "udp.dfx"), "Citt\u00E0\n");
  EXPECT_EQ(ReadFileBytes(home.dataFolder() / "file.dfx"), "A={COGNOME}\n");
}

// The whole gesture with the real pointer on the X display: press on a row, drag it over the
// editor, release.
TEST_F(TemplateEditors, RealDragWithThePointer) {
  // Skipped when there is no X display or no xdotool on the path.
  if (qgetenv("DISPLAY").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs an X display and xdotool";
  // Shown, raised and activated so the real pointer lands on this window and not on another one
  // above it.
  w->showNormal();
  w->raise();
  w->activateWindow();
  Prepare(0, -1, w->keyboardTab()->keyboardTemplateEdit, "ab", 0, 0);
  // The gesture is aimed where Qt has the window: wait until the server shows it there (a window
  // manager places and frames it after the mapping).
  XDisplay x;
  ASSERT_TRUE(x.Open());
  // Waits until both widgets are visible and the X server reports the window viewable at the same
  // screen position Qt maps (0, 0) to; until then the computed points could miss.
  ASSERT_TRUE(WaitUntil([&] {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return w->keyboardTab()->keyboardTemplateEdit->isVisible() && w->keyboardTab()->keyboardTokensList->isVisible() &&
           x.Viewable(w->winId()) && x.ScreenPosition(w->winId()) == std::make_pair(at.x(), at.y());
  }));
  QListWidget* l = w->keyboardTab()->keyboardTokensList;
  // Row 1 is "Cognome", so the expected text is "a{COGNOME}b"; the target is column 1 of "ab".
  const QPoint from = l->viewport()->mapToGlobal(l->visualItemRect(l->item(1)).center());
  const QPoint to = w->keyboardTab()->keyboardTemplateEdit->viewport()->mapToGlobal(
      PointAt(w->keyboardTab()->keyboardTemplateEdit, 0, 1));
  // One xdotool run in the background: the drag's own event loop runs while it plays.
  QStringList args = {
      "mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.1", "mousedown", "1", "sleep",
      "0.1"};
  // Several steps, so the list sees the drag start and the editor the drag move.
  for (int i = 1; i <= 8; ++i) {
    // Step i moves i/8 of the way, so step 8 lands exactly on the target.
    const QPoint p = from + (to - from) * i / 8;
    args << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "sleep"
         << "0.06";
  }
  args << "mouseup"
       << "1";
  QProcess xdo;
  // Started asynchronously, so this thread is free to run Qt's drag loop while xdotool plays the
  // events; waitForStarted only waits for the launch.
  xdo.start("xdotool", args);
  ASSERT_TRUE(xdo.waitForStarted(kWaitBoundMs));
  EXPECT_TRUE(WaitUntil([this] { return Text(w->keyboardTab()->keyboardTemplateEdit) == "a{COGNOME}b"; }))
      << Text(w->keyboardTab()->keyboardTemplateEdit);
  // Waits for xdotool to exit so the process is not destroyed while still running; the outcome is
  // not checked.
  WaitUntil([&xdo] { return xdo.state() == QProcess::NotRunning; });
  // 46 is the full row count checked by the vocabulary test.
  EXPECT_EQ(w->keyboardTab()->keyboardTokensList->count(), 46);  // copied, not moved out of the list
}

}  // namespace
