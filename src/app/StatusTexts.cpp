#include "app/StatusTexts.h"

#include "platform/Text8Bit.h"

namespace app {

QString fromStreamText(const std::string& bytes) {
  return QString::fromStdString(platform::system8BitToUtf8(bytes));
}

std::optional<PlayerTexts> textsAfter(const playback::StatusMessage& message, const PlayerTexts& now,
                                      bool reconnecting, const QString& networkName) {
  using namespace playback;
  PlayerTexts texts = now;
  switch (message.code) {
    case PLAYER_CONNECTING:
      if (reconnecting) return std::nullopt;
      return PlayerTexts{QStringLiteral("подключение..."), QString(), QString()};
    case PLAYER_CONNECT_FAILED:
      if (reconnecting) return std::nullopt;
      texts.description.clear();
      return texts;
    case PLAYER_BUFFERING:
      texts.song.clear();
      texts.description = QString::asprintf("буферизация... %d%%", message.value);
      return texts;
    case PLAYER_STATION_NAME:
      texts.description = fromStreamText(message.text);
      return texts;
    case PLAYER_BITRATE:
      texts.speed = fromStreamText(message.text);
      return texts;
    case PLAYER_TITLE:
      if (reconnecting) return std::nullopt;
      if (!networkName.isEmpty()) {
        texts.song = networkName;
      } else if (message.text.empty()) {
        // A station without titles shows its name on the song's line.
        texts.song = texts.description;
        texts.description.clear();
      } else {
        texts.song = fromStreamText(message.text);
      }
      return texts;
    case PLAYER_STOPPED:
      return PlayerTexts{};
    default:
      return std::nullopt;
  }
}

}  // namespace app
