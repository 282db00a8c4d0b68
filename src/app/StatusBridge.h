#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>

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
class StatusBridge : public QObject, public playback::StatusChannel {
  Q_OBJECT

 public:
  using Handler = std::function<void(const playback::StatusMessage&, bool posted)>;
  explicit StatusBridge(Handler handler);

  void sendAndWait(const playback::StatusMessage& message) override;
  void post(const playback::StatusMessage& message) override;
  // Called from the UI thread when the window is going away: nothing is handled any more and
  // waiting senders return.
  void close();

 private:
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable handled_;
  bool closed_ = false;
  unsigned long long queued_ = 0;
  unsigned long long done_ = 0;
};

}  // namespace app
