#pragma once
// One label of the management window's status line. It keeps the whole text (text(), and the
// tooltip its owner sets) and shows as much of it as its width holds: a longer text ends in "…",
// cut between whole characters, and follows the label's width as the window is resized.
#include <QLabel>

class TStatusPanel : public QLabel {
 public:
  // `width`: the label's width while the window has room; it narrows with a narrow window.
  TStatusPanel(int width, QWidget* parent);

  // What the label shows now: the text, or its beginning followed by "…".
  QString ShownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QRect TextRect() const;
  int width_;
};
