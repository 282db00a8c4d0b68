#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "playback/PlayerStatus.h"

namespace app {

// Delivers the player's status messages to a handler on the UI thread.
//
// sendAndWait (the worker) queues the message and waits until the handler has run. It cannot deadlock:
// the UI thread never waits for the worker, and close() releases every waiter when the window goes
// away. A modal box opened by the handler keeps the worker waiting, as intended.
// post (the library's threads) queues and returns at once; those threads are waited for when a
// stream is freed on the UI thread, so they must never wait for it. One sender's messages keep
// their order because both paths use the same queue.
//
// Posted titles are coalesced: a station may send a new title with every few bytes, and each one
// queued would keep the window from everything else. At most one title waits in the queue, it is
// replaced by newer ones meanwhile, and titles reach the handler at most once per kTitleInterval; the
// last one always arrives, and before any message posted after it.
class StatusBridge : public QObject, public playback::StatusChannel {
  Q_OBJECT

 public:
  using Handler = std::function<void(const playback::StatusMessage&, bool posted)>;
  explicit StatusBridge(Handler handler);

  static constexpr std::chrono::milliseconds kTitleInterval{250};

  void sendAndWait(const playback::StatusMessage& message) override;
  void post(const playback::StatusMessage& message) override;
  // Called from the UI thread when the window is going away: nothing is handled any more and
  // waiting senders return.
  void close();

 private:
  // UI thread: hands the waiting title to the handler, if there still is one.
  void deliverTitle();
  // UI thread: delivers the waiting title now or when the interval since the last one has passed.
  void scheduleTitle();

  Handler handler_;
  std::mutex mutex_;
  std::condition_variable handled_;
  bool closed_ = false;
  unsigned long long queued_ = 0;
  unsigned long long done_ = 0;
  std::optional<playback::StatusMessage> waitingTitle_;  // mutex_
  bool titleScheduled_ = false;                          // mutex_: a delivery is queued or timed
  std::chrono::steady_clock::time_point lastTitle_{};    // UI thread
};

}  // namespace app
