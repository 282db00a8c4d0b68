#include "app/StatusBridge.h"

#include <QMetaObject>
#include <QThread>

namespace app {

StatusBridge::StatusBridge(Handler handler) : handler_(std::move(handler)) {}

void StatusBridge::sendAndWait(const playback::StatusMessage& message) {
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
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        if (!closed_) handler_(message, true);
      },
      Qt::QueuedConnection);
}

void StatusBridge::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  handled_.notify_all();
}

}  // namespace app
