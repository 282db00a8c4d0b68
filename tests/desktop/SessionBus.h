#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace desktoptest {

// A private session bus (dbus-daemon) on a unix socket in a temp folder, for the life of the object.
// Connections made through connect() are closed before the daemon goes.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The value for DBUS_SESSION_BUS_ADDRESS.
  const QString& address() const { return address_; }
  // A connection of its own to the bus, named `name` within this process.
  QDBusConnection connect(const QString& name);

 private:
  testsupport::TempDir dir_;
  QString address_;
  std::unique_ptr<testsupport::ChildProcess> daemon_;
  QStringList connections_;
};

}  // namespace desktoptest
