#include "ui/PictureArea.h"

#include <QPainter>
#include <cmath>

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
  // The server's picture has one pixel per logical pixel: at a scale such as 1.25 unsmoothed
  // scaling doubles some of its pixels and not others, which makes small print ragged.
  const qreal ratio = devicePixelRatioF();
  if (ratio != std::floor(ratio)) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureOffset(), picture_);
}

}  // namespace ui
