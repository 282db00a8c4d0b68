#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "playback/AudioLibrary.h"
#include "playback/PlayerStatus.h"

namespace playback {

// The stream connection worker and the two words it shares with the window: the current stream and
// the marker of a running worker.
//
// Threads: the public calls are made on the UI thread. The worker runs on a thread of its own, which
// nothing waits for; it reaches the window only through the status channel. The stream's callbacks
// run on the library's threads and only post. The state the worker uses is shared-owned, so a worker
// still running when the window goes away touches nothing freed.
class Player {
 public:
  Player(std::shared_ptr<AudioLibrary> library, std::shared_ptr<StatusChannel> channel);

  bool workerRunning() const;
  StreamHandle stream() const;
  // Stop: frees the current stream and forgets it.
  void freeStream();
  // Connection lost: forgets the stream without freeing it, so that it plays out what it holds and
  // frees itself.
  void forgetStream();
  // Starts a worker on its own copy of the URL. The caller has checked that none runs.
  void startWorker(const std::string& url);

  // How long the pre-buffering loop waits for the download when nothing new has arrived.
  static constexpr int kPrebufferPollMs = 15;
  static constexpr int kPrebufferLimitPercent = 75;

 private:
  struct Shared;
  static void streamConnectThread(std::shared_ptr<Shared> shared, std::string url);
  static void readStreamTitle(Shared& shared, StreamHandle stream, bool fromLibraryThread);

  std::shared_ptr<Shared> shared_;
};

}  // namespace playback
