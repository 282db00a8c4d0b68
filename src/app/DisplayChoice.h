#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// What the environment says about the displays, as the desktop session sets it.
struct DisplayEnvironment {
  QString qpaPlatform;     // QT_QPA_PLATFORM
  QString x11Display;      // DISPLAY
  QString waylandDisplay;  // WAYLAND_DISPLAY
  QString sessionType;     // XDG_SESSION_TYPE
};

// The Qt platform plugin the player runs on, chosen before the application object exists; nothing
// when Qt's own choice stands. `arguments` are the program's, Qt's options among them.
//
// A Wayland window can neither choose its place nor stay above other windows, and a window mask does
// not shape it; an X window can do all three, also through XWayland. So X wins wherever it is there
// (DISPLAY set), and Wayland is chosen where it is the only display, also on GNOME, where Qt would try
// X first and find none. The user's own choice (QT_QPA_PLATFORM, -platform) is never overridden.
std::optional<QString> chosenQtPlatform(const QStringList& arguments, const DisplayEnvironment& environment);

}  // namespace app
