// The desktop services for a system without a session bus (Windows): the tray is the system's own
// notification area, which Qt follows by itself, and there is no bus to offer media controls on.
#include <QSystemTrayIcon>

#include "app/MediaControls.h"
#include "app/TrayPresence.h"

namespace app {

TrayPresence::TrayPresence(QObject* parent) : QObject(parent) {
  available_ = QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayPresence::update() {}

void publishMediaControls(TMainForm*) {}

}  // namespace app
