#pragma once

#include <QImage>
#include <QWidget>

namespace ui {

// A fixed area that shows a picture at its own size, centred, cut off at the area's edges; the
// window's background shows through transparent pixels. Keeps its own copy of the picture.
class PictureArea : public QWidget {
  Q_OBJECT

 public:
  explicit PictureArea(QWidget* parent = nullptr);
  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
  // Where the picture's top-left corner lands: half the size difference, rounded toward zero.
  QPoint pictureOffset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

}  // namespace ui
