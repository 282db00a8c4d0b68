/*
 * Draws white plain text on the skin and delays measuring it: setText() marks a fit as pending,
 * and fitToText() runs at once on a visible label, otherwise on its next Show event.
 */
#include "ui/Label.h"

#include <QEvent>

namespace ui {

Label::Label(QWidget* parent, const QRect& geometry, int pixelSize, bool bold, Qt::Alignment alignment)
    : QLabel(parent) {
  setGeometry(geometry);
  setTextFormat(Qt::PlainText);
  setAlignment(alignment);
  setAttribute(Qt::WA_TranslucentBackground);
  QFont font(QStringLiteral("Myriad Pro"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
}

void Label::setText(const QString& text) {
  QLabel::setText(text);
  // The flag is read here, so setFitWidth() has no effect until the next setText().
  fitPending_ = fitWidth_;
  if (fitPending_ && isVisible()) fitToText();
}

QString Label::spokenText() const {
  if (text().isEmpty() || spokenForm_.isEmpty()) return text();
  return spokenForm_.arg(text());
}

bool Label::event(QEvent* event) {
  if (event->type() == QEvent::Show && fitPending_) fitToText();
  return QLabel::event(event);
}

void Label::fitToText() {
  fitPending_ = false;
  resize(fontMetrics().horizontalAdvance(text()), height());
}

}  // namespace ui
