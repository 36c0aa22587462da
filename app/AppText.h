#pragma once
// The windows show Unicode text; everything behind them is 8-bit Windows-1252.
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

QString QAnsi(std::string_view ansi);
// A character Windows-1252 lacks becomes '?' (UnkeptChars tells which); the text is taken in its
// composed form first, so that a letter typed as letter plus accent is the accented letter.
std::string AnsiOf(const QString& text);
// The characters of `text` that AnsiOf cannot keep, each once, in order (UTF-8, as CharsNotInAnsi).
std::vector<std::string> UnkeptChars(const QString& text);
// The lines of an editor as 8-bit strings (a line break ends a line, "\r" is dropped).
std::vector<std::string> AnsiLines(const QString& text);
