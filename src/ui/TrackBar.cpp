/*
 * Draws a horizontal slider and turns mouse and key input into a position between two bounds. The
 * input handlers work out a target within the range and pass it to moveTo(), which stores it and
 * repaints but raises no signal; the handlers raise theirs afterwards, even when the position
 * stayed the same. xForPosition() and positionForX() convert between values and pixels, both
 * leaving half a thumb free at each end. A drag lives from press to release in dragging_ and
 * dragOffset_.
 */
#include "ui/TrackBar.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {
const QColor kTrack(6, 14, 37);
const QColor kFill(0, 72, 187);
const QColor kTick(Qt::white);
constexpr double kTrackY = 9.0;  // centre line of the track
constexpr double kTrackHeight = 6.0;
constexpr int kTickLength = 10;
constexpr int kLabelTop = 19;
}  // namespace

TrackBar::TrackBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TrackBar::setRange(double minimum, double maximum) {
  minimum_ = minimum;
  // A maximum below the minimum is raised to it, since std::clamp() needs ordered bounds.
  maximum_ = std::max(minimum, maximum);
  // A position outside the new range is pulled to its nearer end without a signal: 80 becomes 50
  // for a range of 0 to 50.
  moveTo(clamp(position_));
  update();
}

bool TrackBar::setPosition(double position) {
  // The range is tested first because moveTo() stores whatever it is given.
  if (position < minimum_ || position > maximum_ || !moveTo(position)) return false;
  emit positionChanged(position_);
  return true;
}

bool TrackBar::moveTo(double position) {
  if (position == position_) return false;
  position_ = position;
  update();
  QAccessibleValueChangeEvent event(this, position_);
  QAccessible::updateAccessibility(&event);
  return true;
}

double TrackBar::clamp(double position) const { return std::clamp(position, minimum_, maximum_); }

double TrackBar::xForPosition(double position) const {
  const double usable = width() - kThumbWidth;
  const double span = maximum_ - minimum_;
  // At width 124 the centre has 100 pixels to travel, so 20 in a range of 0 to 100 lies at 12 + 20
  // = 32. An empty range puts the thumb at the left end instead of dividing by zero.
  return kThumbWidth / 2.0 + (span > 0 ? (position - minimum_) / span * usable : 0.0);
}

double TrackBar::positionForX(double x) const {
  const double usable = width() - kThumbWidth;
  // A widget no wider than the thumb leaves no travel to divide by.
  if (usable <= 0) return minimum_;
  return clamp(minimum_ + (x - kThumbWidth / 2.0) / usable * (maximum_ - minimum_));
}

QRectF TrackBar::thumbRect() const {
  const double cx = xForPosition(position_);
  return QRectF(cx - kThumbWidth / 2.0, kTrackY - 8.0, kThumbWidth, 16.0);
}

void TrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double left = kThumbWidth / 2.0;
  const double right = width() - kThumbWidth / 2.0;

  // Tick marks and their labels, behind the track.
  QFont labelFont(QStringLiteral("Tahoma"));
  labelFont.setPixelSize(9);
  p.setFont(labelFont);
  const QFontMetricsF metrics(labelFont, this);
  if (step_ > 0) {
    // The small allowance keeps the last tick when the sum of the steps lands just above the
    // maximum: 0.1 added three times gives slightly more than 0.3.
    for (double v = minimum_; v <= maximum_ + step_ * 1e-9; v += step_) {
      // The centre of a pixel column: a 1-pixel antialiased line there fills one column instead of
      // blurring over two.
      const double x = std::round(xForPosition(v)) + 0.5;
      p.setPen(QPen(kTick, 1.0));
      p.drawLine(QPointF(x, kTrackY - kTickLength / 2.0), QPointF(x, kTrackY + kTickLength / 2.0));
      // Centred under its tick, but never past the slider's edges: the end labels overhang the ticks
      // by half their width, and more at the larger scales, where the glyphs are hinted wider.
      const QString label = QString::asprintf("%g%%", v);
      const double labelWidth = std::ceil(metrics.horizontalAdvance(label)) + 1.0;
      // The inner max() keeps the upper bound from going below 0 when a label is wider than the
      // widget.
      const double labelLeft = std::clamp(x - labelWidth / 2.0, 0.0, std::max(0.0, width() - labelWidth));
      const QRectF box(labelLeft, kLabelTop, labelWidth, height() - kLabelTop);
      p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label);
    }
  }

  // Track, then the fill up to the thumb.
  const QRectF track(left, kTrackY - kTrackHeight / 2, right - left, kTrackHeight);
  p.setPen(QPen(QColor(98, 162, 228, 110), 1.0));
  p.setBrush(kTrack);
  p.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
  QRectF fill = track;
  // The fill ends under the middle of the thumb, which is painted later and covers its rounded
  // end.
  fill.setRight(xForPosition(position_));
  p.setPen(Qt::NoPen);
  p.setBrush(kFill);
  p.drawRoundedRect(fill, kTrackHeight / 2, kTrackHeight / 2);

  // The thumb: a white lozenge as wide as its clickable area, with a faint shadow; a blue ring shows
  // keyboard focus.
  const QRectF thumb = thumbRect().adjusted(0, 1, 0, -1);
  p.setBrush(QColor(0, 0, 0, 90));
  p.drawRoundedRect(thumb.translated(0, 1), 7, 7);
  p.setBrush(Qt::white);
  p.setPen(hasFocus() ? QPen(QColor(98, 162, 228), 1.5) : Qt::NoPen);
  p.drawRoundedRect(thumb, 7, 7);
}

void TrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  const double x = event->position().x();
  // Only x matters: the track's own y is put in, so a press at any height, even on the labels, can
  // grab the thumb.
  if (thumbRect().contains(QPointF(x, kTrackY))) {
    dragging_ = true;
    // Keeps the thumb from jumping to the pointer: grabbed 5 pixels right of its centre, it stays
    // 5 pixels left of the pointer throughout the drag.
    dragOffset_ = x - xForPosition(position_);
    return;
  }
  // A click beside the thumb moves it one step toward the click.
  const double target = x < xForPosition(position_) ? position_ - step_ : position_ + step_;
  // With a step of 20, a click to the right at 90 goes to 100, not 110.
  moveTo(clamp(target));
  emit positionChanged(position_);
}

void TrackBar::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  moveTo(positionForX(event->position().x() - dragOffset_));
  emit positionChanging(position_);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  emit positionChanged(position_);
}

void TrackBar::keyPressEvent(QKeyEvent* event) {
  double next = position_;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      // The keys move by 1, whatever step_ is; the clamp stops them at the ends.
      next = clamp(position_ - 1.0);
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      next = clamp(position_ + 1.0);
      break;
    case Qt::Key_Home:
      next = minimum_;
      break;
    case Qt::Key_End:
      next = maximum_;
      break;
    default:
      // Other keys go to the base class, which ignores them so that the parent can have them.
      QWidget::keyPressEvent(event);
      return;
  }
  moveTo(next);
  emit positionChanging(position_);
}

void TrackBar::keyReleaseEvent(QKeyEvent* event) {
  // A held key may send repeated releases; skipping them leaves one positionChanged for the real
  // one. Which key was released is not looked at.
  if (event->isAutoRepeat()) return;
  emit positionChanged(position_);
}

}  // namespace ui
