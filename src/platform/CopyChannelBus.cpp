#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>

#include "platform/CopyChannel.h"

namespace platform {

namespace {

const QString kPath = QStringLiteral("/org/lumofm/radio/Copy");
const QString kInterface = QStringLiteral("org.lumofm.radio.Copy");

// The object a later start calls. The handler runs from the event loop after the call has been
// acknowledged, so a handler that opens a modal dialog does not keep the caller waiting.
class CopyObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.lumofm.radio.Copy")

 public:
  explicit CopyObject(CopyChannel::Handler handler) : handler_(std::move(handler)) {}

 public slots:
  void Request(const QString& request) {
    QMetaObject::invokeMethod(
        this, [this, request] { handler_(request); }, Qt::QueuedConnection);
  }

 private:
  CopyChannel::Handler handler_;
};

QDBusConnection connectionFor(BusConnection connection, const QString& ownName) {
  if (connection == BusConnection::kShared) return QDBusConnection::sessionBus();
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, ownName);
}

QString ownConnectionName() {
  static int made = 0;  // UI thread only
  return QStringLiteral("lumofm-copy-%1").arg(++made);
}

class BusChannel : public CopyChannel {
 public:
  BusChannel(const QString& key, BusConnection connection)
      : ownName_(connection == BusConnection::kOwn ? ownConnectionName() : QString()),
        bus_(connectionFor(connection, ownName_)),
        name_(QStringLiteral("org.lumofm.radio.copy_") + key) {}

  ~BusChannel() override {
    if (object_) {
      bus_.unregisterService(name_);
      bus_.unregisterObject(kPath);
    }
    if (!ownName_.isEmpty()) QDBusConnection::disconnectFromBus(ownName_);
  }

  Claim claim(Handler handler) override {
    if (!bus_.isConnected() || !bus_.interface()) return Claim::kUnavailable;
    // The object is there before the name, so that a call arriving right after it is answered.
    auto object = std::make_unique<CopyObject>(std::move(handler));
    if (!bus_.registerObject(kPath, object.get(), QDBusConnection::ExportAllSlots))
      return Claim::kUnavailable;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      object_ = std::move(object);
      return Claim::kHeld;
    }
    bus_.unregisterObject(kPath);
    return reply.isValid() ? Claim::kOtherRunning : Claim::kUnavailable;
  }

  bool send(const QString& request, int timeoutMs) override {
    if (!bus_.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(name_, kPath, kInterface, QStringLiteral("Request"));
    call << request;
    // A copy killed meanwhile leaves no owner: the bus answers at once with an error.
    return bus_.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
  }

 private:
  QString ownName_;  // empty for the shared connection
  QDBusConnection bus_;
  QString name_;
  std::unique_ptr<CopyObject> object_;
};

}  // namespace

std::unique_ptr<CopyChannel> makeBusChannel(const QString& key, BusConnection connection) {
  return std::make_unique<BusChannel>(key, connection);
}

}  // namespace platform

#include "CopyChannelBus.moc"
