/*
 * Paints a scrollable column of fixed-height items and turns mouse, wheel and key input into one
 * selected index. The pixel offset scroll_ ties item indexes to widget coordinates: painting and
 * hit testing subtract or add it, and scrollTo() is where it is clamped and changed. Clicks and
 * navigation keys both end in setSelectedIndex() followed by itemSelected. A press selects nothing
 * yet; the release decides whether it was a click or a drag.
 */
#include "ui/StationListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {
const QColor kSelectedFill(201, 224, 247);
const QColor kSelectedBorder(98, 162, 228);
const QColor kBorder(221, 224, 229);
const QColor kCaption(16, 24, 40);
const QColor kInfo(92, 102, 120);
constexpr int kClickSlop = 2;
}  // namespace

StationListBox::StationListBox(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
}

void StationListBox::addItem(const QString& caption, const QString& info) {
  items_.push_back({caption, info});
  update();
  announce(QAccessible::ObjectCreated, count() - 1);
}

void StationListBox::setSelectedIndex(int index) {
  const int previous = selected_;
  // An index outside the list clears the selection: it is stored as -1.
  selected_ = (index >= 0 && index < count()) ? index : -1;
  if (selected_ >= 0) ensureVisible(selected_);
  update();
  if (selected_ == previous || selected_ < 0) return;
  announce(QAccessible::Selection, selected_);
  // A screen reader follows the focus: within the focused list, it moves with the selection.
  if (hasFocus()) announce(QAccessible::Focus, selected_);
}

void StationListBox::pickItem(int index) {
  if (index < 0 || index >= count()) return;
  setSelectedIndex(index);
  // Raised after the selection is stored, so a slot that asks selectedIndex() gets the new item.
  emit itemSelected(index);
}

void StationListBox::announce(QAccessible::Event type, int index) {
  // Item interfaces are made only for a listener.
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(this, type);
  event.setChild(index);
  QAccessible::updateAccessibility(&event);
}

QRect StationListBox::itemRect(int index) const {
  return QRect(0, index * kItemHeight - scroll_, width(), kItemHeight);
}

int StationListBox::indexAt(const QPoint& point) const {
  // Without this test a point just above the widget would hit an item: -10 / 36 truncates to 0.
  if (point.x() < 0 || point.x() >= width() || point.y() < 0 || point.y() >= height()) return -1;
  // With scroll_ 50, a point at y 30 lies 80 pixels down the content: 80 / 36 is item 2.
  const int index = (point.y() + scroll_) / kItemHeight;
  return index < count() ? index : -1;
}

// Ten items in a height of 260 give 360 - 260 = 100; a list that fits gives 0 and cannot scroll.
int StationListBox::maxScroll() const { return std::max(0, count() * kItemHeight - height()); }

void StationListBox::scrollTo(int offset) {
  const int next = std::clamp(offset, 0, maxScroll());
  if (next != scroll_) {
    scroll_ = next;
    update();
  }
}

// Scrolls by the least that brings the whole item into view. QRect::bottom() is the last row
// inside, hence the + 1: at height 260 and scroll_ 0, item 7 covers 252 to 287, so the offset
// becomes 287 - 260 + 1 = 28 and the item ends at 259.
void StationListBox::ensureVisible(int index) {
  const QRect r = itemRect(index);
  if (r.top() < 0)
    scrollTo(scroll_ + r.top());
  else if (r.bottom() >= height())
    scrollTo(scroll_ + r.bottom() - height() + 1);
}

void StationListBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  QFont caption(QStringLiteral("Tahoma"));
  caption.setPixelSize(11);
  QFont info(QStringLiteral("Tahoma"));
  info.setPixelSize(9);
  for (int i = 0; i < count(); ++i) {
    const QRect r = itemRect(i).adjusted(2, 1, -3, -2);
    if (r.bottom() < 0 || r.top() > height()) continue;
    const bool selected = i == selected_;
    p.setPen(selected ? kSelectedBorder : kBorder);
    p.setBrush(selected ? kSelectedFill : QColor(Qt::white));
    p.drawRect(r);
    caption.setBold(selected);
    p.setFont(caption);
    p.setPen(kCaption);
    // Plain text: a city name is never markup or an accelerator.
    p.drawText(r.adjusted(8, 4, -6, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, items_[i].caption);
    p.setFont(info);
    p.setPen(kInfo);
    p.drawText(r.adjusted(8, 0, -6, -4), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               items_[i].info);
  }
}

void StationListBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  pressPoint_ = event->position().toPoint();
  // A drag is measured from this offset and the press point, so its moves don't add up rounding or
  // clamping.
  pressScroll_ = scroll_;
}

void StationListBox::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  const int dy = event->position().toPoint().y() - pressPoint_.y();
  // Stays set until the next press: a drag that comes back to its start is still no click.
  if (std::abs(dy) > kClickSlop) dragging_ = true;
  if (dragging_) scrollTo(pressScroll_ - dy);
}

void StationListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  pressed_ = false;
  const int dy = event->position().toPoint().y() - pressPoint_.y();
  // The distance is tested again for a release that no move event came before.
  if (dragging_ || std::abs(dy) > kClickSlop) return;
  // The item under the press counts, not the one under the release; pickItem() ignores the -1 of
  // an empty area.
  pickItem(indexAt(pressPoint_));
}

void StationListBox::keyPressEvent(QKeyEvent* event) {
  // At least 1, so the page keys still move in a list lower than one item.
  const int page = std::max(1, height() / kItemHeight);
  int next = selected_;
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
      // With nothing selected, Up and Down both go to item 0.
      next = selected_ < 0 ? 0 : selected_ - 1;
      break;
    case Qt::Key_Down:
    case Qt::Key_Right:
      next = selected_ + 1;
      break;
    case Qt::Key_Home:
      next = 0;
      break;
    case Qt::Key_End:
      next = count() - 1;
      break;
    case Qt::Key_PageUp:
      next = selected_ - page;
      break;
    case Qt::Key_PageDown:
      next = selected_ + page;
      break;
    default:
      // No type-to-search.
      event->ignore();
      return;
  }
  // Must come before the clamp, whose upper bound would be -1, below its lower one.
  if (count() == 0) return;
  setSelectedIndex(std::clamp(next, 0, count() - 1));
  emit itemSelected(selected_);
}

void StationListBox::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch is 120 units and scrolls one item. Multiplying first keeps the small steps
  // of a touchpad: 40 * 36 / 120 is 12 pixels, while 40 / 120 would be 0.
  scrollTo(scroll_ - event->angleDelta().y() * kItemHeight / 120);
  event->accept();
}

}  // namespace ui
