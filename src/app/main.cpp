#include <QApplication>
#include <QFont>

#include "app/MainUnit.h"
#include "app/MessageBoxes.h"
#include "audio/Library.h"
#include "platform/ExecutablePath.h"
#include "settings/IniFile.h"

int main(int argc, char** argv) {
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

  app::TMainForm form(deps);
  if (const int failure = form.FormCreate(); failure != app::kExitOk) return failure;
  form.CreateSettingsForm();
  form.show();
  return application.exec();
}
