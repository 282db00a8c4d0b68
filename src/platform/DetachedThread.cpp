#include "platform/DetachedThread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <system_error>
#else
#include <thread>
#endif

namespace platform {

namespace {

// How many detached threads still run their work. Never destroyed: a thread that outlives main()
// must still find it after the static destructors have run.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

Running& running() {
  static Running* state = new Running;
  return *state;
}

void begin() {
  std::lock_guard lock(running().mutex);
  ++running().count;
}

void end() {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  if (--r.count == 0) r.ended.notify_all();
}

// The work and everything it captured are gone before the thread counts as ended: a captured
// library must not be destroyed after the program has stopped waiting.
void runCounted(std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // The work reports its own failures; one it could not report must still not end the program.
  }
  work = nullptr;
  end();
}

}  // namespace

bool waitForDetachedThreads(std::chrono::milliseconds limit) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, limit, [&r] { return r.count == 0; });
}

#ifdef _WIN32

namespace {

DWORD WINAPI runWork(void* parameter) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  runCounted(*work);
  return 0;
}

}  // namespace

void startDetachedThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  begin();
  HANDLE thread = CreateThread(nullptr, 0, runWork, owned.get(), 0, nullptr);
  if (!thread) {
    const auto error = GetLastError();
    end();
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThread");
  }
  owned.release();  // the thread owns it now
  CloseHandle(thread);
}

#else

void startDetachedThread(std::function<void()> work) {
  begin();
  try {
    std::thread([work = std::move(work)]() mutable { runCounted(work); }).detach();
  } catch (...) {
    end();
    throw;
  }
}

#endif

}  // namespace platform
