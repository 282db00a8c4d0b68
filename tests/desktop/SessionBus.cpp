#include "SessionBus.h"

#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <stdexcept>

namespace desktoptest {

SessionBus::SessionBus() {
  const std::filesystem::path socket = dir_ / "bus";
  address_ = QStringLiteral("unix:path=") + QString::fromStdString(socket.string());
  // The tests' bus configuration has no service folders: nothing of the host's is activated.
  daemon_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon",
      "--config-file=" + (testsupport::sourceDir() / "tests/support/session-bus.conf").string(),
      "--address=" + address_.toStdString(), "--nofork", "--nopidfile"});
  QElapsedTimer timer;
  timer.start();
  while (!std::filesystem::exists(socket)) {
    if (timer.elapsed() > 10000) throw std::runtime_error("dbus-daemon did not start");
    QThread::msleep(20);
  }
}

SessionBus::~SessionBus() {
  for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  daemon_.reset();
}

QDBusConnection SessionBus::connect(const QString& name) {
  connections_ << name;
  // The socket file appears at bind, a moment before the daemon listens.
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QDBusConnection connection = QDBusConnection::connectToBus(address_, name);
    if (connection.isConnected()) return connection;
    QDBusConnection::disconnectFromBus(name);
    if (timer.elapsed() > 10000) throw std::runtime_error("cannot connect to the private bus");
    QThread::msleep(20);
  }
}

}  // namespace desktoptest
