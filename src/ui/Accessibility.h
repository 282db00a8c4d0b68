#pragma once

#include <QObjectList>

class QWidget;

namespace ui {

// What a screen reader finds in the window through the desktop's accessibility bus (AT-SPI on Linux):
// names, roles, values and actions of the custom widgets (picture buttons, the play/pause pair, the
// volume slider, the skin labels, the pop-up city list and its items). Installs the interfaces for
// them; call before the first of those widgets is created (an interface, once made for a widget, is
// kept). Installing again does nothing. UI thread only.
void installAccessibility();

// Assistive technology sees `children`, in this order, inside `container`, instead of all its child
// widgets: the skin's pictures and its never-shown controls stay out of the way. Call it on the
// container before anything asks for the container's interface, first with an empty list when the
// children do not exist yet; the list may be set again later.
void setAccessibleChildren(QWidget* container, const QObjectList& children);

}  // namespace ui
