#pragma once

#include <QWidget>

namespace ui {

class StationListBox;

// The pop-up city list: a 250 x 300 dark-navy panel with the header "Выберите ваш город", the station
// list as its content and a pointer in the middle of its bottom edge. Translucent with a drop shadow
// where a compositor blends it; an opaque panel of the same shape where none does. Closes when it
// loses the focus (a click elsewhere) and when the owner closes it after a selection.
class StationMenu : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelWidth = 250;
  static constexpr int kPanelHeight = 300;
  static constexpr int kHeaderHeight = 35;
  static constexpr int kFooterHeight = 5;
  static constexpr int kShadow = 8;   // room around the panel for the shadow
  static constexpr int kPointer = 9;  // height of the pointer below the panel

  // The list stays owned by the menu and is shown only inside it.
  StationMenu(StationListBox* list, QWidget* parent = nullptr);

  // Opens the menu above `anchorGlobal`, centred on it, the pointer's tip on it.
  void popupAbove(const QPoint& anchorGlobal);
  QRect panelRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPainterPath outline() const;
  StationListBox* list_;
  bool translucent_ = false;
};

}  // namespace ui
