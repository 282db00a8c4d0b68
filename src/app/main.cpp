#include <QApplication>
#include <QFont>
#include <QIcon>

#include "app/MainUnit.h"
#include "app/MessageBoxes.h"
#include "app/MprisService.h"
#include "audio/Library.h"
#include "platform/ExecutablePath.h"
#include "settings/IniFile.h"

int main(int argc, char** argv) {
  // A Wayland window can neither stay on top nor choose its place; through XWayland it can.
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY") &&
      !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  QApplication application(argc, argv);
  // The skin's faces, where they are not installed: the closest free faces with Cyrillic.
  QFont::insertSubstitutions(QStringLiteral("Myriad Pro"),
                             {QStringLiteral("PT Sans"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                             {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("PT Sans")});

  std::shared_ptr<playback::AudioLibrary> audio = audio::createLibrary();
  app::QtMessageBoxes boxes;
  app::TMainForm::Deps deps;
  deps.audio = std::move(audio);
  deps.boxes = &boxes;
  deps.executablePath = platform::executablePath();
  deps.servers = app::ServerAddresses::fromBuildAndEnvironment();
  deps.openSettings = [path = deps.executablePath] { return settings::openIniFile(path); };

  app::TMainForm form(deps);  // registers the skin's resources, the icons among them
  QIcon icon(QStringLiteral(":/skin/icon-64.png"));
  icon.addFile(QStringLiteral(":/skin/icon-256.png"));
  QApplication::setWindowIcon(icon);
  if (const int failure = form.FormCreate(); failure != app::kExitOk) return failure;
  form.CreateSettingsForm();
  new app::MprisService(&form);  // owned by the form
  form.show();
  return application.exec();
}
