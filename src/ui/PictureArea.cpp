#include "ui/PictureArea.h"

#include <QPainter>

namespace ui {

PictureArea::PictureArea(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
}

void PictureArea::setPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

QPoint PictureArea::pictureOffset() const {
  // C++ integer division truncates toward zero, which is the rounding wanted for both signs.
  return {(width() - picture_.width()) / 2, (height() - picture_.height()) / 2};
}

void PictureArea::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.drawImage(pictureOffset(), picture_);
}

}  // namespace ui
