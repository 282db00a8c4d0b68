#pragma once

#include <cstdint>
#include <string>

#include "playback/AudioLibrary.h"

namespace playback {

// What the player tells the window. The numbers of the first eight are fixed; the last three are ours.
enum PlayerStatus : int {
  PLAYER_CONNECTING = 0,
  PLAYER_CONNECT_FAILED = 1,  // value: the library's error code
  PLAYER_BUFFERING = 2,       // value: fill level in percent
  PLAYER_STATION_NAME = 3,    // text
  PLAYER_BITRATE = 4,         // text
  PLAYER_TITLE = 7,           // text, may be empty
  PLAYER_SERVER_STATUS = 8,   // text
  PLAYER_STOPPED = 100,
  PLAYER_BUFFERED = 101,
  PLAYER_STARTED = 102,
  PLAYER_CONNECTION_LOST = 103,
};

struct StatusMessage {
  int code = 0;
  std::int32_t value = 0;
  std::string text;       // 8-bit text as the stream sent it (UTF-8, or Windows-1251 bytes)
  StreamHandle stream = 0;  // for messages from the library's threads: the stream they are about
  // For the worker's messages: the connection attempt they belong to (Player::attempt); 0 otherwise.
  std::uint64_t attempt = 0;
};

// Carries status messages to the window's thread.
class StatusChannel {
 public:
  virtual ~StatusChannel() = default;
  // From the worker: returns once the window has handled the message, so the window sees the
  // worker's messages in order and the worker's pace follows the window.
  virtual void sendAndWait(const StatusMessage& message) = 0;
  // From the library's threads, which a stream's free waits for: queued, never blocks. The window
  // drops the message when message.stream is no longer the current stream.
  virtual void post(const StatusMessage& message) = 0;
};

}  // namespace playback
