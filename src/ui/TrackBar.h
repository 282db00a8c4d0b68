#pragma once

#include <QWidget>

namespace ui {

// The volume slider: a real-valued position between minimum and maximum, tick marks with "%g%%"
// labels every step, a 24-pixel thumb that is not snapped to the ticks. The only control of the
// window that takes the keyboard focus.
//
// positionChanging: while the thumb is dragged, and on key-down of the arrow, Home and End keys.
// positionChanged: when a drag ends, when a click beside the thumb moves it one step, on key-up, and
// when setPosition() takes a new position.
class TrackBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kThumbWidth = 24;

  explicit TrackBar(QWidget* parent = nullptr);

  double position() const { return position_; }
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  double step() const { return step_; }
  void setRange(double minimum, double maximum);
  void setStep(double step) {
    step_ = step;
    update();
  }

  // Takes the position only when it lies within the range and differs from the current one; then
  // raises positionChanged. Returns whether it was taken.
  bool setPosition(double position);

  // The x coordinate of the thumb's centre for a position, and back.
  double xForPosition(double position) const;
  double positionForX(double x) const;

 signals:
  void positionChanging(double position);
  void positionChanged(double position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  double clamp(double position) const;
  // Takes a new position: repaints and tells assistive technology. False when it is the current one.
  bool moveTo(double position);
  QRectF thumbRect() const;

  double minimum_ = 0.0;
  double maximum_ = 100.0;
  double step_ = 20.0;
  double position_ = 0.0;
  bool dragging_ = false;
  double dragOffset_ = 0.0;
};

}  // namespace ui
