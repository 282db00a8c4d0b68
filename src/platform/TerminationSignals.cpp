#include "platform/TerminationSignals.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#endif

namespace platform {

#ifdef _WIN32

// A window program on Windows is asked to end through its window (WM_CLOSE, WM_ENDSESSION), which
// the toolkit turns into the ordinary close.
int watchTerminationSignals() { return -1; }

void drainTerminationSignals(int) {}

#else

namespace {

int writeEnd = -1;

void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

int watchTerminationSignals() {
  if (writeEnd >= 0) return -1;  // once per process
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  writeEnd = ends[1];
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  return ends[0];
}

void drainTerminationSignals(int readEnd) {
  char bytes[64];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
}

#endif

}  // namespace platform
