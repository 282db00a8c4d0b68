#include "platform/DesktopWindow.h"

#include <QGuiApplication>

namespace platform {

#ifdef RADIO_HAVE_X11
void keepOutOfTaskbarX11(QWindow* window);
bool compositorActiveX11();
#endif

void keepOutOfTaskbar(QWindow* window) {
  if (!window) return;
#ifdef RADIO_HAVE_X11
  if (QGuiApplication::platformName() == QLatin1String("xcb")) keepOutOfTaskbarX11(window);
#endif
  // Windows: a tool window owned by the hidden application window has no task-bar button already.
}

bool compositorActive() {
#ifdef RADIO_HAVE_X11
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return compositorActiveX11();
  // A Wayland compositor always blends; Qt names its Wayland plugins "wayland", "wayland-egl"...
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
#else
  return true;  // Windows and macOS always compose.
#endif
}

bool choosesDisplayServer() {
#ifdef RADIO_HAVE_X11
  return true;
#else
  return false;
#endif
}

bool maskMayNotCut() {
#ifdef RADIO_HAVE_X11
  return compositorActive();
#else
  return false;
#endif
}

}  // namespace platform
