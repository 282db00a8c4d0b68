#pragma once

#include <QObject>

class QDBusConnection;
class QTimer;

namespace app {

// Whether the desktop shows a notification area that holds the tray icon now.
//
// Qt picks the tray's kind once, when the icon is made: a StatusNotifierItem when a
// StatusNotifierWatcher is on the session bus then (KDE, GNOME with its tray extension), the X11 tray
// (XEmbed) otherwise, and it answers availability for the second kind only. So the watcher's coming and
// going is followed here on the bus, and the X11 tray is asked now and then.
//
// Thread ownership: UI thread. Make it after the tray icon, so that both see the same desktop.
class TrayPresence : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

  // Follows the session bus; on Windows the taskbar's notification area, which is always there.
  explicit TrayPresence(QObject* parent = nullptr);
  // Follows `bus` (D-Bus systems only).
  TrayPresence(QObject* parent, const QDBusConnection& bus);

  bool available() const { return available_; }

 signals:
  void availabilityChanged(bool available);

 private:
  void update();

  bool itemHost_ = false;  // Qt made a StatusNotifierItem: the watcher decides
  bool watcher_ = false;
  bool available_ = false;
  QTimer* poll_ = nullptr;
};

}  // namespace app
