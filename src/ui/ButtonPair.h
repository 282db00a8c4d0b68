#pragma once

#include <QObject>

namespace ui {

class PictureButton;

// Two picture buttons at one place, one of them shown at a time (play and pause). Assistive
// technology sees them as one button that speaks and presses for the shown one, so that the button a
// listener has just pressed stays where it was under its new name instead of vanishing. Tells
// assistive technology when the shown one changes. UI thread only.
class ButtonPair : public QObject {
  Q_OBJECT

 public:
  ButtonPair(PictureButton* first, PictureButton* second, QObject* parent);

  // The first button unless it is hidden and the second is not.
  PictureButton* shown() const;
  PictureButton* first() const { return first_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PictureButton* first_;
  PictureButton* second_;
};

}  // namespace ui
