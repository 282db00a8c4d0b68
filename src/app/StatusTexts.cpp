#include "app/StatusTexts.h"

#include "platform/Text8Bit.h"

namespace app {

QString fromStreamText(const std::string& bytes) {
  // Icecast sends titles and names in UTF-8; older servers in the station's 8-bit code page. Valid
  // UTF-8 is taken as such on every system, Windows' ANSI code page included.
  if (platform::isValidUtf8(bytes))
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
