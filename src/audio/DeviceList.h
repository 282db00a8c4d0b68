#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/Output.h"
#include "playback/AudioLibrary.h"

namespace audio {

class Mixer;

// An output on a device of a DeviceList. It is opened paused: nothing is pulled from the mixer
// before start().
class DeviceOutput : public Output {
 public:
  virtual void start() = 0;
  // Stops pulling from the mixer; returns once a running pull has ended.
  virtual void pause() = 0;
  // Closes the device while nothing plays: a running device wakes its thread and the sound server
  // many times a second even for silence. Returns once a running pull has ended.
  virtual void sleep() = 0;
  // Opens the same device again and starts pulling; when it cannot, lost() says so.
  virtual void wake() = 0;
  // The device's name as listed; empty for the system default, which the sound server may move
  // between devices.
  virtual const std::string& name() const = 0;
};

// The sound system under the library: its list of output devices and the opening of one. The
// program's is SDL (SdlDevices); a test puts in one whose devices it adds and removes at will.
//
// Threads: ready() is called with the library's lock held. names(), defaultName() and open() come
// from the caller's threads and from the output watcher, which holds no lock (a slow sound server must
// keep no call waiting), so they may run at once; they are called only after ready() said yes.
class DeviceList {
 public:
  virtual ~DeviceList() = default;

  // Starts the sound system if it is not up yet; false when it cannot (the next call tries again:
  // a sound server may have come up meanwhile).
  virtual bool ready() = 0;
  // The devices listed now, in the system's order: Init's device n is entry n-1. Count and names
  // come in one look, since the list may change between two.
  virtual std::vector<std::string> names() = 0;
  // The name of the system's default device, when the system says.
  virtual std::optional<std::string> defaultName() = 0;
  // Opens a device by name (empty: the system default). May wait on the sound server.
  // Errors: kErrorDriver.
  virtual std::unique_ptr<DeviceOutput> open(const std::string& name, std::uint32_t rate, Mixer& mixer,
                                             playback::ErrorCode* error) = 0;
};

}  // namespace audio
