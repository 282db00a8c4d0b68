#pragma once

#include <atomic>
#include <chrono>
#include <functional>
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
//
// The player counts generations: a new one begins with every connection attempt and whenever the
// current stream is stopped, lost or abandoned. Every message carries the generation it belongs to,
// so the window drops whatever an earlier one still says. An abandoned attempt's open is called off
// and its stream freed; the worker then winds down, or connects the next address it was given.
class Player {
 public:
  // Starts `work` on a new thread that nothing joins; throws std::system_error when it cannot.
  using ThreadStarter = std::function<void(std::function<void()> work)>;

  // An empty `startThread` starts the platform's detached threads.
  Player(std::shared_ptr<AudioLibrary> library, std::shared_ptr<StatusChannel> channel,
         ThreadStarter startThread = {});

  bool workerRunning() const;
  StreamHandle stream() const;
  // The generation the window listens to; every message carries its own.
  std::uint64_t generation() const;
  // Stop: frees the current stream and forgets it; a new generation begins.
  void freeStream();
  // Connection lost: forgets the stream without freeing it, so that it plays out what it holds and
  // frees itself; a new generation begins.
  void forgetStream();
  // Starts a worker on its own copy of the URL. When one still runs, its attempt is abandoned and the
  // same worker connects `url` as soon as it has wound down. Throws std::system_error when no thread
  // can be started; nothing is then marked as running.
  void startWorker(const std::string& url);
  // Abandons the running attempt. False when no worker runs.
  bool abandonAttempt();

  // How long the pre-buffering loop waits for the download when nothing new has arrived.
  static constexpr int kPrebufferPollMs = 15;
  static constexpr int kPrebufferLimitPercent = 75;
  // A pre-buffer whose level has not risen by kPrebufferRisePercent for this long has stalled: the
  // attempt ends as a lost connection. The same 10 s as the silence that ends a playing stream.
  static constexpr int kPrebufferStallMs = 10000;
  static constexpr int kPrebufferRisePercent = 5;
  // For tests: a shorter stall limit, for the attempts that begin after the call.
  void setPrebufferStallLimit(std::chrono::milliseconds limit);

 private:
  struct Shared;
  static void abandonLocked(Shared& shared);
  static void workerThread(std::shared_ptr<Shared> shared, std::string url, std::uint64_t attempt);
  static void connectAttempt(const std::shared_ptr<Shared>& shared, const std::string& url,
                             std::uint64_t attempt);
  static void failAttempt(Shared& shared, std::uint64_t attempt) noexcept;
  static void readStreamTitle(Shared& shared, StreamHandle stream, std::uint64_t attempt, bool posted);

  std::shared_ptr<Shared> shared_;
  ThreadStarter startThread_;
};

}  // namespace playback
