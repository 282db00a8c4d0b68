#include "ui/Label.h"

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
  if (fitWidth_) resize(fontMetrics().horizontalAdvance(text), height());
}

}  // namespace ui
