#include "ui/ButtonPair.h"

#include <QAccessible>
#include <QEvent>

#include "ui/PictureButton.h"

namespace ui {

ButtonPair::ButtonPair(PictureButton* first, PictureButton* second, QObject* parent)
    : QObject(parent), first_(first), second_(second) {
  first_->installEventFilter(this);
  second_->installEventFilter(this);
}

PictureButton* ButtonPair::shown() const {
  return first_->isHidden() && !second_->isHidden() ? second_ : first_;
}

bool ButtonPair::eventFilter(QObject* watched, QEvent* event) {
  // Sent when a button is shown or hidden by the program, also while the window is hidden.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    QAccessibleEvent name(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent description(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
