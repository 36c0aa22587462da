#pragma once
// Helpers shared by the management window's source files.
#include <QIcon>
#include <initializer_list>
#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;

namespace mainwin {

// Pictures of the menu: 0 closed padlock, 1 open padlock, 2 suspended, 3 "Termina". (The
// program's own icon is ProgramIcon().)
QIcon MakeIcon(int kind);

// An editor's text as 8-bit lines.
std::vector<std::string> EditorLines(const QPlainTextEdit* m);

// An editor whose text is saved as 8-bit text, under the name the user knows it by.
struct TSavedText {
  const char* name;  // UTF-8
  const QPlainTextEdit* editor;
};
// Throws ETextNotKept, naming for each editor the characters of its text that 8-bit text lacks,
// when any editor holds one; the caller has saved nothing yet, and the editors keep their text.
void RefuseUnkeptCharacters(std::initializer_list<TSavedText> texts);

// The entry whose text equals `text` without regard to ASCII case; -1 (none) otherwise.
int FindEntry(const QComboBox* cb, const std::string& text);

// The selected entry's 8-bit text; empty when none is selected.
std::string SelectedText(const QComboBox* cb);

// Replaces the entries with `items`, none selected.
void SetEntries(QComboBox* cb, const std::vector<std::string>& items);

}  // namespace mainwin
