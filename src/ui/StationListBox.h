#pragma once

#include <QAccessible>
#include <QString>
#include <QVector>
#include <QWidget>

namespace ui {

// The white list of stations: a caption (the city) and a smaller info line (the frequency) per item.
// One selected item; no sorting, no type-to-search, no focus rectangle.
//
// itemSelected(index) is raised when an item is clicked (pressed and released with at most 2 pixels of
// vertical movement; more drags the list instead), also when it is already selected, and on each
// arrow, Home, End, Page Up or Page Down key press, for the item selected after the key, also when the
// selection did not move.
class StationListBox : public QWidget {
  Q_OBJECT

 public:
  struct Item {
    QString caption;
    QString info;
  };
  static constexpr int kItemHeight = 36;

  explicit StationListBox(QWidget* parent = nullptr);

  void addItem(const QString& caption, const QString& info);
  int count() const { return static_cast<int>(items_.size()); }
  const Item& item(int index) const { return items_[index]; }
  int selectedIndex() const { return selected_; }
  // Highlight only; raises nothing.
  void setSelectedIndex(int index);
  // What a click on the item does: selects it and raises itemSelected. For a pick that comes another
  // way (assistive technology).
  void pickItem(int index);
  int indexAt(const QPoint& point) const;
  QRect itemRect(int index) const;

 signals:
  void itemSelected(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int maxScroll() const;
  void scrollTo(int offset);
  void ensureVisible(int index);
  // Tells assistive technology about item `index`.
  void announce(QAccessible::Event event, int index);

  QVector<Item> items_;
  int selected_ = -1;
  int scroll_ = 0;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint pressPoint_;
  int pressScroll_ = 0;
};

}  // namespace ui
