#pragma once

#include <QString>
#include <optional>

#include "playback/PlayerStatus.h"

namespace app {

// The three lines of the window that the player's messages write.
struct PlayerTexts {
  QString description;
  QString song;
  QString speed;
};

// What a player message does to the lines, given the lines as they stand. `reconnecting`: a lost
// connection is being retried, whose notice ("[нет связи с сервером]", "ожидание подключения...")
// stays until a stream plays again. `networkName` is the directory's name of the network, which
// replaces every song title when it is not empty. Messages that write no line give nullopt.
std::optional<PlayerTexts> textsAfter(const playback::StatusMessage& message, const PlayerTexts& now,
                                      bool reconnecting, const QString& networkName);

// Texts from streams and the audio library are 8-bit system text.
QString fromStreamText(const std::string& bytes);

}  // namespace app
