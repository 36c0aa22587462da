/*
 * Converts between the windows' Unicode QStrings and the 8-bit text behind them, passing through
 * UTF-8 both ways.
 */
#include "AppText.h"

#include "core/Ansi.h"

QString QAnsi(std::string_view ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }

std::string AnsiOf(const QString& text) {
  // Composing first lets an "e" plus combining accent convert as one accented letter.
  return Utf8ToAnsi(text.normalized(QString::NormalizationForm_C).toStdString());
}

std::vector<std::string> UnkeptChars(const QString& text) {
  return CharsNotInAnsi(text.normalized(QString::NormalizationForm_C).toStdString());
}

std::vector<std::string> AnsiLines(const QString& text) {
  std::vector<std::string> lines;
  // Empty text gives no lines, not one empty line.
  if (text.isEmpty()) return lines;
  QString t = text;
  t.remove(QChar('\r'));
  QStringList parts = t.split(QChar('\n'));
  // "a\nb\n" splits into "a", "b", "" and gives two lines; "\n" alone gives one empty line.
  if (parts.size() > 1 && parts.back().isEmpty()) parts.removeLast();  // a final line break ends the last line
  lines.reserve(parts.size());
  for (const QString& p : parts) lines.push_back(AnsiOf(p));
  return lines;
}
