#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/DeviceList.h"

namespace audiotest {

// A sound system whose output devices the test adds and removes, for audio::Library in place of
// SDL's. It answers as PulseAudio under SDL 2.26 does (DeviceChangeTest): an output on a named device
// is gone with that device, and stays gone when a device of the same name comes again; an output on
// the default device follows the default (the first device listed). Once no device is left it is
// taken as gone too: SDL's PulseAudio backend crashes there, so that was never seen. Started outputs
// pull from the mixer at real-time pace into nothing; an output asleep is not heard anywhere.
//
// Threads: every member may be called from any thread; the library's list and its outputs share
// the devices with this object and may outlive it.
class FakeDevices {
 public:
  explicit FakeDevices(std::vector<std::string> devices);
  ~FakeDevices();

  // The library's side, for audio::Library's constructor.
  std::unique_ptr<audio::DeviceList> list();

  // Listed last; the default device when it is the only one.
  void add(const std::string& name);
  void remove(const std::string& name);
  // Gone and back within one look of the library's: the outputs on it are gone all the same.
  void replug(const std::string& name);

  // Where the sound is heard: for each started output that is not gone, the device it plays on.
  std::vector<std::string> heardOn() const;
  // Times the library has looked at the list.
  int looks() const;
  // The device of each output the library opened, in order (the default resolved to the device it
  // was then); a wake is not an opening.
  std::vector<std::string> openedOn() const;
  // Times the library has put an output to sleep.
  int sleeps() const;
  // Whether two outputs ever pulled from the mixer at once (the library must pause the old one
  // before it starts the next).
  bool pulledTwiceAtOnce() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace audiotest
