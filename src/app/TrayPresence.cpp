/*
 * Decides once, at construction, which source tells of the tray: the bus watcher's signals or a
 * timer that asks Qt. Both lead to update(), which recomputes the answer from that source and
 * emits only when it differs from the last one.
 */
#include "app/TrayPresence.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>
#include <QTimer>

namespace app {

namespace {
// How often the X11 tray is asked whether it is still there: one round trip to the X server.
constexpr int kPollMs = 2000;
}  // namespace

TrayPresence::TrayPresence(QObject* parent) : TrayPresence(parent, QDBusConnection::sessionBus()) {}

TrayPresence::TrayPresence(QObject* parent, const QDBusConnection& bus) : QObject(parent) {
  const QString service = QString::fromLatin1(kWatcherService);
  if (bus.isConnected() && bus.interface()) {
    watcher_ = bus.interface()->isServiceRegistered(service).value();
    auto* watch = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch, &QDBusServiceWatcher::serviceRegistered, this, [this] {
      watcher_ = true;
      update();
    });
    connect(watch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
      watcher_ = false;
      update();
    });
  }
  // Fixed from here on: a watcher that leaves clears watcher_ but not itemHost_, so the tray
  // counts as gone instead of the X11 tray being asked.
  itemHost_ = watcher_;
  if (!itemHost_) {
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &TrayPresence::update);
    poll_->start();
  }
  // Set directly, without a signal: nothing can be connected during construction.
  available_ = itemHost_ ? watcher_ : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayPresence::update() {
  const bool now = itemHost_ ? watcher_ : QSystemTrayIcon::isSystemTrayAvailable();
  if (now == available_) return;
  available_ = now;
  emit availabilityChanged(now);
}

}  // namespace app
