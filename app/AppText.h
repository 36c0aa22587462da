#pragma once
// The windows show Unicode text; everything behind them is 8-bit Windows-1252.
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

QString QAnsi(std::string_view ansi);
std::string AnsiOf(const QString& text);
// The lines of an editor as 8-bit strings (a line break ends a line, "\r" is dropped).
std::vector<std::string> AnsiLines(const QString& text);
