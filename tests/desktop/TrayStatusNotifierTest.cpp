// The real program on a desktop whose tray is a StatusNotifierItem host (KDE's, GNOME's AppIndicator
// extension): a private session bus with a watcher of ours and a private X server. The program must
// register its tray icon with the watcher, with the tooltip and the menu of the window's tray icon, and
// put its media player on the same bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <filesystem>

#include "ChildProcess.h"
#include "QtWait.h"
#include "SessionBus.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::waitUntil;

// The least of org.kde.StatusNotifierWatcher that a tray icon looks for: a host is there, and items
// may register. Lives on the test's thread.
class FakeWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList registeredItems() const { return items; }

  // Bus name of the item and bus name of the caller, as registered.
  QStringList items;
  QStringList senders;

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    items << service;
    senders << message().service();
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();
};

// ToolTip is (icon name, icon pixmaps a(iiay), title, text).
QString toolTipTitle(const QDBusArgument& tip) {
  QString iconName, title, text;
  tip.beginStructure();
  tip >> iconName;
  tip.beginArray();
  while (!tip.atEnd()) {
    int width = 0, height = 0;
    QByteArray pixels;
    tip.beginStructure();
    tip >> width >> height >> pixels;
    tip.endStructure();
  }
  tip.endArray();
  tip >> title >> text;
  tip.endStructure();
  return title;
}

// A dbusmenu layout node is (id, properties, children as variants of nodes).
void collectLabels(const QDBusArgument& node, QStringList& labels) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  if (properties.contains(QStringLiteral("label")))
    labels << properties.value(QStringLiteral("label")).toString();
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    node >> child;
    collectLabels(child.variant().value<QDBusArgument>(), labels);
  }
  node.endArray();
  node.endStructure();
}

struct DesktopCase {
  const char* name;
  const char* currentDesktop;  // XDG_CURRENT_DESKTOP; empty: unset
  const char* platformTheme;   // QT_QPA_PLATFORMTHEME; empty: unset
};

class TrayOnStatusNotifierHost : public testing::TestWithParam<DesktopCase> {
 protected:
  QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                    const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = client_.asyncCall(message);
    EXPECT_TRUE(waitUntil([&] { return pending.isFinished(); }, 10000)) << method.toStdString();
    const QDBusMessage reply = pending.reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
  }
  QVariant property(const QString& service, const QString& path, const QString& interface,
                    const QString& name) {
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    return reply.arguments().isEmpty() ? QVariant()
                                       : reply.arguments().first().value<QDBusVariant>().variant();
  }

  desktoptest::SessionBus bus_;
  QDBusConnection client_{QString()};
};

TEST_P(TrayOnStatusNotifierHost, RegistersTheTrayIconWithTooltipAndMenu) {
  const DesktopCase& c = GetParam();
  const char* program = std::getenv("RADIO_PROGRAM");
  ASSERT_NE(program, nullptr) << "RADIO_PROGRAM names the program under test";

  FakeWatcher watcher;
  client_ = bus_.connect(QStringLiteral("host"));
  ASSERT_TRUE(client_.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                         QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(client_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

  // An installation that starts: key file, a directory of one station (nothing plays), no sound card.
  testsupport::TempDir dir;
  fs::create_directories(dir / "install");
  fs::create_directories(dir / "directory");
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  fs::copy_file(program, dir / "install" / "lumoFM.radio");
  for (const char* module : {"lumofm-audio.so", "lumofm-decoder.so"})
    fs::copy_file(fs::path(program).parent_path() / module, dir / "install" / module);
  testsupport::writeFile(dir / "install" / "url.dat", "k\r\n");
  testsupport::writeFile(
      dir / "directory" / "k.json",
      R"({"name": "Тавенское радио", "stations": [{"url": "http://127.0.0.1:1/s", "city": "Город",)"
      R"( "freq": "100.0 FM", "ad_logo": "", "ad_phone": ""}]})");
  testsupport::DirectoryServer server((dir / "directory").string(), (dir / "directory").string());
  testsupport::PrivateDisplay display;  // an X server of its own: the test needs no desktop

  std::vector<std::string> argv = {"/usr/bin/env",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "DISPLAY=" + display.name(),
                                   "DBUS_SESSION_BUS_ADDRESS=" + bus_.address().toStdString(),
                                   "QT_QPA_PLATFORM=xcb",
                                   "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                   "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                   "SDL_AUDIODRIVER=dummy",
                                   "RADIO_DIRECTORY_HOST=" + server.host(),
                                   "RADIO_UPDATE_HOST=" + server.host(),
                                   "RADIO_STREAMING_HOST=" + server.host()};
  if (*c.currentDesktop)
    argv.push_back(std::string("XDG_CURRENT_DESKTOP=") + c.currentDesktop);
  else
    argv.insert(argv.begin() + 1, {"-u", "XDG_CURRENT_DESKTOP"});
  if (*c.platformTheme)
    argv.push_back(std::string("QT_QPA_PLATFORMTHEME=") + c.platformTheme);
  else
    argv.insert(argv.begin() + 1, {"-u", "QT_QPA_PLATFORMTHEME"});
  argv.push_back((dir / "install" / "lumoFM.radio").string());
  testsupport::ChildProcess player(argv);

  ASSERT_TRUE(waitUntil([&] { return !watcher.items.isEmpty(); }, 30000)) << "no tray icon registered";
  ASSERT_EQ(watcher.items.size(), 1);
  // The item is named by a bus name of its own or by an object path on the caller's connection.
  QString itemService = watcher.items.first();
  QString itemPath = QStringLiteral("/StatusNotifierItem");
  if (itemService.startsWith(QLatin1Char('/'))) {
    itemPath = itemService;
    itemService = watcher.senders.first();
  }
  const QString item = QStringLiteral("org.kde.StatusNotifierItem");

  const QVariant tip = property(itemService, itemPath, item, QStringLiteral("ToolTip"));
  ASSERT_TRUE(tip.canConvert<QDBusArgument>());
  EXPECT_EQ(toolTipTitle(tip.value<QDBusArgument>()), QStringLiteral("Тавенское радио"));

  const QVariant menuPath = property(itemService, itemPath, item, QStringLiteral("Menu"));
  const QString menu = menuPath.value<QDBusObjectPath>().path();
  ASSERT_FALSE(menu.isEmpty());
  const QDBusMessage layout = call(itemService, menu, QStringLiteral("com.canonical.dbusmenu"),
                                   QStringLiteral("GetLayout"), {0, -1, QStringList()});
  ASSERT_EQ(layout.arguments().size(), 2);
  QStringList labels;
  collectLabels(layout.arguments().at(1).value<QDBusArgument>(), labels);
  labels.removeAll(QString());
  EXPECT_EQ(labels, (QStringList{QStringLiteral("Настройки"), QStringLiteral("Выход")}));

  // The media player came up on the same bus.
  const QString mpris = QStringLiteral("org.mpris.MediaPlayer2.lumofm");
  ASSERT_TRUE(client_.interface()->isServiceRegistered(mpris).value());
  EXPECT_EQ(property(mpris, QStringLiteral("/org/mpris/MediaPlayer2"),
                     QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity"))
                .toString(),
            QStringLiteral("lumoFM.radio"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, TrayOnStatusNotifierHost,
                         testing::Values(DesktopCase{"no_desktop_named", "", ""},
                                         DesktopCase{"kde", "KDE", ""}, DesktopCase{"gnome", "GNOME", ""},
                                         DesktopCase{"gnome_gtk3_theme", "GNOME", "gtk3"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "TrayStatusNotifierTest.moc"
