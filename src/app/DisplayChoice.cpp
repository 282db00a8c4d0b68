#include "app/DisplayChoice.h"

namespace app {

namespace {
// Qt takes its options with one dash or two, the value as the next argument.
bool platformNamed(const QStringList& arguments) {
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("-platform") || arguments[i] == QLatin1String("--platform"))
      return true;
  }
  return false;
}
}  // namespace

std::optional<QString> chosenQtPlatform(const QStringList& arguments, const DisplayEnvironment& environment) {
  // Qt reads an empty QT_QPA_PLATFORM as unset.
  if (!environment.qpaPlatform.isEmpty() || platformNamed(arguments)) return std::nullopt;
  if (!environment.x11Display.isEmpty()) return QStringLiteral("xcb");
  // Without WAYLAND_DISPLAY a Wayland client still finds the session's compositor at "wayland-0".
  if (!environment.waylandDisplay.isEmpty() || environment.sessionType == QLatin1String("wayland")) {
    return QStringLiteral("wayland");
  }
  return std::nullopt;
}

}  // namespace app
