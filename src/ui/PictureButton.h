#pragma once

#include <QPixmap>
#include <QWidget>

namespace ui {

// A picture that acts as a button: no hover or pressed look, no pointer change, transparent where
// the picture is. Emits clicked() when the left button is pressed and released over it.
class PictureButton : public QWidget {
  Q_OBJECT

 public:
  explicit PictureButton(QWidget* parent = nullptr);
  void setPixmap(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return pixmap_; }
  // What a click does, for a press that comes another way (assistive technology).
  void click() { emit clicked(); }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap pixmap_;
  bool pressed_ = false;
};

}  // namespace ui
