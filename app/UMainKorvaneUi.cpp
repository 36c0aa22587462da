// Helpers shared by the management window's source files.
#include "UMainKorvaneUi.h"

#include <QColor>
#include <QComboBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStringList>

#include "AppDialogs.h"
#include "AppText.h"
#include "core/Ansi.h"

namespace mainwin {

// Draws on a 16×16 transparent pixmap. Kinds 0 and 1 share the padlock body, and kind 1 moves the
// shackle 4 pixels to the right. Any kind below 0 draws as kind 1, and any kind above 2 draws the
// cross. Qt gives arc spans in sixteenths of a degree, so 180*16 is a half circle.
QIcon MakeIcon(int kind) {
  const int s = 16;
  QPixmap pm(s, s);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (kind <= 1) {
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.6));
    p.setBrush(Qt::NoBrush);
    if (kind == 0) p.drawArc(QRectF(4, 1, 8, 10), 0, 180 * 16);
    else p.drawArc(QRectF(8, 1, 8, 10), 0, 180 * 16);
    p.setBrush(QColor(0xd0, 0xa0, 0x20));
    p.drawRect(QRectF(2.5, 7, 11, 8));
  } else if (kind == 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc0, 0x30, 0x30));
    p.drawRect(QRectF(3, 2, 4, 12));
    p.drawRect(QRectF(9, 2, 4, 12));
  } else {
    p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 2));
    p.drawLine(3, 3, 13, 13);
    p.drawLine(13, 3, 3, 13);
  }
  return QIcon(pm);
}

std::vector<std::string> EditorLines(const QPlainTextEdit* m) { return AnsiLines(m->toPlainText()); }

namespace {

// Each editor's message names at most this many characters; the rest are only counted.
constexpr size_t kShownMax = 20;  // characters named per editor

// One such character as the box shows it: itself, or its code point where it would not be seen
// (an accent alone, a blank, a control).
QString Shown(const std::string& utf8) {
  const QString q = QString::fromUtf8(utf8);
  const QList<uint> ucs = q.toUcs4();
  // Only the first code point is judged. An empty string gives 0, a control character, and so
  // shows as "U+0000".
  const char32_t cp = ucs.isEmpty() ? 0 : ucs.front();
  switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
      // The code point is padded to at least four hex digits, so a space shows as "U+0020" and
      // U+1F600 keeps all five of its digits.
      return "U+" + QString::number(cp, 16).toUpper().rightJustified(4, '0');
    default:
      return q;
  }
}

}  // namespace

// Builds two messages side by side: a Unicode one for the box and an 8-bit one with code points
// from CodePointList. For example, with 23 unkept characters, 20 are shown and the rest appear as
// " e altri 3". Nothing is thrown unless some editor has such a character.
void RefuseUnkeptCharacters(std::initializer_list<TSavedText> texts) {
  QString box;
  std::string ansi;
  for (const TSavedText& t : texts) {
    const std::vector<std::string> chars = UnkeptChars(t.editor->toPlainText());
    if (chars.empty()) continue;
    QStringList shown;
    for (size_t i = 0; i < chars.size() && i < kShownMax; ++i) shown << Shown(chars[i]);
    box += QString::fromUtf8(t.name) + ": " + shown.join(' ');
    if (chars.size() > kShownMax) box += QString(" e altri %1").arg(chars.size() - kShownMax);
    box += '\n';
    ansi += Utf8ToAnsi(t.name) + ": " + CodePointList(chars, kShownMax) + "\n";
  }
  if (box.isEmpty()) return;
  const char* head =
      "Salvataggio non eseguito: il programma usa il set di caratteri Windows-1252 (alfabeto latino) e non può "
      "conservare questi caratteri:\n\n";
  const char* tail = "\nSostituirli o eliminarli, poi salvare di nuovo.";
  throw ETextNotKept(Utf8ToAnsi(head) + ansi + Utf8ToAnsi(tail),
                     QString::fromUtf8(head) + box + QString::fromUtf8(tail));
}

int FindEntry(const QComboBox* cb, const std::string& text) {
  // The first matching entry wins.
  for (int i = 0; i < cb->count(); ++i)
    if (AnsiSameText(AnsiOf(cb->itemText(i)), text)) return i;
  return -1;
}

std::string SelectedText(const QComboBox* cb) {
  return cb->currentIndex() >= 0 ? AnsiOf(cb->currentText()) : std::string();
}

void SetEntries(QComboBox* cb, const std::vector<std::string>& items) {
  cb->clear();
  for (const auto& s : items) cb->addItem(QAnsi(s));
  // Index −1 leaves the combo box with no selection, so SelectedText returns empty until the user
  // picks an entry.
  cb->setCurrentIndex(-1);
}

}  // namespace mainwin
