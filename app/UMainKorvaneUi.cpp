// Helpers shared by the management window's source files.
#include "UMainKorvaneUi.h"

#include <QColor>
#include <QComboBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>

#include "AppText.h"
#include "core/Ansi.h"

namespace mainwin {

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

int FindEntry(const QComboBox* cb, const std::string& text) {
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
  cb->setCurrentIndex(-1);
}

}  // namespace mainwin
