#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/AudioModule.h"
#include "app/DisplayChoice.h"
#include "app/MainUnit.h"
#include "app/MediaControls.h"
#include "app/MessageBoxes.h"
#include "app/RunningCopy.h"
#include "app/StartSequence.h"
#include "app/TrayPresence.h"
#include "directory/DirectoryClient.h"
#include "platform/Allocator.h"
#include "platform/BoundedRun.h"
#include "platform/DesktopWindow.h"
#include "platform/DetachedThread.h"
#include "platform/ExecutablePath.h"
#include "platform/SharedModule.h"
#include "platform/StartTrace.h"
#include "platform/TerminationSignals.h"
#include "settings/IniFile.h"
#include "settings/UserRegistry.h"
#include "ui/Skin.h"
#include "version.h"

namespace {

// How long the end waits for background threads (a connection attempt, an update check) that it has
// told to stop. The whole close stays within a second.
constexpr std::chrono::milliseconds kBackgroundEndLimit{500};

// The end of the process once the player and the update check have been told to stop. Static
// destructors and the TLS library's exit handler must not run while a thread is still inside a
// transfer: when one has not finished in time, the process ends without them. Nothing is lost by
// that: settings are written when they change, the update log line by line.
int endProcess(int code) {
  if (platform::waitForDetachedThreads(kBackgroundEndLimit)) return code;
  std::fflush(nullptr);
  std::_Exit(code);  // no exit handlers: the same as quick_exit, which MinGW lacks
}

const char* const kNoAnswerText = "lumofm: the player that runs from this folder does not answer\n";

QStringList argumentsOf(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

void reportIgnored(const app::CommandLine& command) {
  if (const QString line = app::ignoredLine(command); !line.isEmpty()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
  }
}

// The exit code when looking for a running player ends this start: the request was handed over, or
// the player there does not answer. Nothing when this process is the player.
std::optional<int> endOfStart(app::RunningCopy::Outcome outcome) {
  switch (outcome) {
    case app::RunningCopy::Outcome::kForwarded:
      return app::kExitOk;
    case app::RunningCopy::Outcome::kNoAnswer:
      std::fputs(kNoAnswerText, stderr);
      return app::kExitNoAnswer;
    case app::RunningCopy::Outcome::kFirst:
      break;
  }
  return std::nullopt;
}

// --quit and --settings, handed to a player that runs under an application object without widgets, so
// that a caller without a display reaches it. Gives the exit code when that ends the start; nothing when
// the player is to start here (--settings with none running). The core application object is gone
// again before the player's own is made: Qt allows one at a time.
std::optional<int> handOver(int argc, char** argv, const QString& copyKey, app::StartRequest request) {
  QCoreApplication core(argc, argv);
  app::RunningCopy copy(copyKey, app::RunningCopy::Lifetime::kHandOver);
  if (const std::optional<int> code = endOfStart(copy.start(request))) return code;
  // Nothing runs to be ended; --settings starts the player, which takes its place again.
  if (request == app::StartRequest::kQuit) return app::kExitOk;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A copy started to parse a page within bounds (Windows) does only that, before anything else.
  platform::runBoundedWorkIfAsked(argc, argv);
  platform::tracePoint("main");
  platform::setUpAllocator();
  // Read before any application object: --help and --version need none, and --quit and --settings
  // need no display to reach a player that runs.
  const app::CommandLine early = app::parseCommandLine(argumentsOf(argc, argv));
  if (!early.error.isEmpty()) {
    std::fprintf(stderr, "lumofm: %s\n%s", qUtf8Printable(early.error), qUtf8Printable(app::usageText()));
    return app::kExitUsage;
  }
  if (early.help || early.version) {
    reportIgnored(early);
    std::fputs(early.help ? qUtf8Printable(app::usageText()) : build::kVersion, stdout);
    if (!early.help) std::fputs("\n", stdout);
    return app::kExitOk;
  }
  const std::filesystem::path executable = platform::executablePath();
  const QString copyKey = app::RunningCopy::keyFor(executable, settings::userRegistryLocation());
  if (early.request != app::StartRequest::kShow) {
    if (const std::optional<int> code = handOver(argc, argv, copyKey, early.request)) {
      reportIgnored(early);
      return *code;
    }
  }

  // The audio library loads, and the start-up's first steps run, while Qt starts and the window is
  // built; past the settings they wait until this process is known to be the player.
  const app::ServerAddresses servers = app::ServerAddresses::fromBuildAndEnvironment();
  app::AudioModule audioModule(platform::executableFolder() /
                               (std::string(app::AudioModule::kBaseName) + platform::kModuleSuffix));
  const auto openSettings = [executable] { return settings::openIniFile(executable); };
  app::StartSequence start({audioModule.library(), openSettings, executable.parent_path() / "url.dat",
                            directory::directoryBaseUrl(servers.directoryHost)});

  // The platform goes to Qt as an option rather than in the environment, so that programs the player
  // starts (the update helper, a browser) make their own choice.
  const std::optional<QString> platformName =
      platform::choosesDisplayServer()
          ? app::chosenQtPlatform(
                argumentsOf(argc, argv),
                {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                 qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE")})
          : std::nullopt;
  QByteArray platformOption("-platform");
  QByteArray platformValue = platformName.value_or(QString()).toLocal8Bit();
  std::vector<char*> qtArgv(argv, argv + argc);
  if (platformName) qtArgv.insert(qtArgv.begin() + 1, {platformOption.data(), platformValue.data()});
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArgv.size()) - 1;
  QApplication application(qtArgc, qtArgv.data());
  // Boxes without a caption of their own take this one. Qt would take the executable's name up to its
  // first dot, which on Windows ("lumoFM.radio.exe") is only "lumoFM".
  QCoreApplication::setApplicationName(QStringLiteral("lumoFM.radio"));
  platform::tracePoint("application");
  // A signal to end closes the player as its close picture does. During start-up it ends the box
  // that may be open, and the start-up stops there.
  app::TMainForm* running = nullptr;  // the window, once its event loop runs
  bool endRequested = false;
  std::unique_ptr<QSocketNotifier> endSignals;
  if (const int fd = platform::watchTerminationSignals(); fd >= 0) {
    endSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(endSignals.get(), &QSocketNotifier::activated, [fd, &running, &endRequested] {
      platform::drainTerminationSignals(fd);
      endRequested = true;
      if (running) {
        running->CloseButtonClick();
      } else {
        QCoreApplication::exit(0);
      }
    });
  }
  // Read again now that Qt has taken its own options (-platform, -display...) out.
  const app::CommandLine command = app::parseCommandLine(QCoreApplication::arguments().mid(1));
  reportIgnored(command);

  // One player per installation: a later start hands its request to the one that runs and ends.
  app::RunningCopy copy(copyKey);
  if (const std::optional<int> code = endOfStart(copy.start(command.request))) return *code;
  start.proceed();

  // The skin's faces, where they are not installed: the closest free faces with Cyrillic.
  QFont::insertSubstitutions(
      QStringLiteral("Myriad Pro"),
      {QStringLiteral("PT Sans"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(
      QStringLiteral("Tahoma"),
      {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("PT Sans")});

  app::QtMessageBoxes boxes;
  app::TMainForm::Deps deps;
  deps.audio = audioModule.library();
  deps.boxes = &boxes;
  deps.executablePath = executable;
  deps.servers = servers;
  deps.start = &start;
  deps.openSettings = openSettings;

  app::TMainForm form(deps);  // registers the skin's resources, the icons among them
  platform::tracePoint("window-created");
  QIcon icon(ui::pngPixmap(QStringLiteral(":/skin/icon-64.png")));
  icon.addPixmap(ui::pngPixmap(QStringLiteral(":/skin/icon-256.png")));
  QApplication::setWindowIcon(icon);
  // As when the system's loader cannot find a library the program needs: nothing starts.
  if (const std::string error = audioModule.loadError(); !error.empty()) {
    std::fprintf(stderr, "lumofm: error while loading the audio library: %s\n", error.c_str());
    return app::kExitNoAudioLibrary;
  }
  if (const int failure = form.FormCreate(); failure != app::kExitOk) return failure;
  form.CreateSettingsForm();
  app::publishMediaControls(&form);
  form.show();
  platform::tracePoint("window-shown");
  auto* tray = new app::TrayPresence(&form);  // owned by the form
  QObject::connect(tray, &app::TrayPresence::availabilityChanged, &form,
                   &app::TMainForm::TrayAvailabilityChanged);
  // From the event loop: a "quit" that came during start-up must find the loop running to end it.
  QTimer::singleShot(0, &form, [&copy, &form] {
    copy.setHandler([&form](app::StartRequest request) { form.AnotherStart(request); });
  });
  if (command.request == app::StartRequest::kSettings) {
    QTimer::singleShot(0, &form, [&form] { form.AnotherStart(app::StartRequest::kSettings); });
  }
  running = &form;
  const int code = endRequested ? app::kExitOk : application.exec();
  form.FormDestroy();  // stops the player's worker and the update check before the wait below
  return endProcess(code);
}
