/*
 * Carries player messages from other threads to one handler on this object's own thread, through
 * Qt's event queue. sendAndWait() blocks its sender on a ticket, while post() returns at once and
 * merges titles that arrive close together. The handler is called without mutex_ held, so it may
 * call back into the bridge.
 */
#include "app/StatusBridge.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace app {

StatusBridge::StatusBridge(Handler handler) : handler_(std::move(handler)) {}

void StatusBridge::sendAndWait(const playback::StatusMessage& message) {
  // A queued call could not run while its own thread waited for it, so the handler is called
  // directly.
  if (QThread::currentThread() == thread()) {
    if (!closed_) handler_(message, false);
    return;
  }
  unsigned long long ticket;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ticket = ++queued_;
  }
  QMetaObject::invokeMethod(
      this,
      [this, message, ticket] {
        if (!closed_) handler_(message, false);
        std::lock_guard lock(mutex_);
        if (ticket > done_) done_ = ticket;
        handled_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  handled_.wait(lock, [&] { return closed_ || done_ >= ticket; });
}

void StatusBridge::post(const playback::StatusMessage& message) {
  if (message.code == playback::PLAYER_TITLE) {
    std::lock_guard lock(mutex_);
    waitingTitle_ = message;
    if (titleScheduled_) return;
    titleScheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { scheduleTitle(); }, Qt::QueuedConnection);
    return;
  }
  // A title that came before this message is shown before it, whatever the interval.
  std::optional<playback::StatusMessage> title;
  {
    std::lock_guard lock(mutex_);
    // titleScheduled_ is left set: the delivery still pending finds no title, or a newer one, and
    // clears the flag itself.
    title.swap(waitingTitle_);
  }
  QMetaObject::invokeMethod(
      this,
      [this, title = std::move(title), message] {
        if (closed_) return;
        if (title) {
          lastTitle_ = std::chrono::steady_clock::now();
          handler_(*title, true);
        }
        if (!closed_) handler_(message, true);
      },
      Qt::QueuedConnection);
}

void StatusBridge::scheduleTitle() {
  const auto due = lastTitle_ + kTitleInterval;
  const auto now = std::chrono::steady_clock::now();
  if (lastTitle_ == std::chrono::steady_clock::time_point{} || now >= due) {
    deliverTitle();
    return;
  }
  // Rounded up so that the timer is not set short: with the last title 100.4 ms ago, 149.6 ms
  // remain and 150 are waited.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  QTimer::singleShot(wait, this, [this] { deliverTitle(); });
}

void StatusBridge::deliverTitle() {
  std::optional<playback::StatusMessage> title;
  {
    std::lock_guard lock(mutex_);
    // Title and flag change under one lock, so a title posted right after sees the flag down and
    // queues a new delivery.
    title.swap(waitingTitle_);
    titleScheduled_ = false;
  }
  if (!title || closed_) return;
  lastTitle_ = std::chrono::steady_clock::now();
  handler_(*title, true);
}

void StatusBridge::close() {
  std::lock_guard lock(mutex_);
  // Calls still in the queue find this set when they run and skip the handler.
  closed_ = true;
  handled_.notify_all();
}

}  // namespace app
