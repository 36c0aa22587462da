#include "StatusPanel.h"

#include <QPainter>
#include <QStyle>

TStatusPanel::TStatusPanel(int width, QWidget* parent) : QLabel(parent), width_(width) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setMaximumWidth(width);
}

QRect TStatusPanel::TextRect() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

QString TStatusPanel::ShownText() const {
  // Qt's own elision works on the text's characters (never inside one) with the label's font.
  return fontMetrics().elidedText(text(), Qt::ElideRight, TextRect().width());
}

QSize TStatusPanel::sizeHint() const { return {width_, QLabel::sizeHint().height()}; }

// Whatever the text, the label never widens the window: a long one is cut instead.
QSize TStatusPanel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("M…")), QLabel::minimumSizeHint().height()};
}

void TStatusPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFrame(&p);
  style()->drawItemText(&p, TextRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                        ShownText(), foregroundRole());
}
