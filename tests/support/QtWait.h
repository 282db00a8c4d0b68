#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testsupport {

// Runs the event loop until `done` or the time-out: what the test waits for is usually posted to this
// thread, so sleeping instead would never see it.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace testsupport
