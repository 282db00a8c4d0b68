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
  std::string text;  // 8-bit text as the stream sent it (UTF-8, or Windows-1251 bytes)
  // The player's generation the message belongs to (Player::generation): a message of an earlier one
  // is stale. 0: not the player's, always current.
  std::uint64_t generation = 0;
};

// Carries status messages to the window's thread.
class StatusChannel {
 public:
  virtual ~StatusChannel() = default;
  // From the worker: returns once the window has handled the message, so the window sees the
  // worker's messages in order and the worker's pace follows the window.
  virtual void sendAndWait(const StatusMessage& message) = 0;
  // From the library's threads, which a stream's free waits for: queued, never blocks.
  virtual void post(const StatusMessage& message) = 0;
};

}  // namespace playback
