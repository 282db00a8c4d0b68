#include "platform/DetachedThread.h"

#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <system_error>
#else
#include <thread>
#endif

namespace platform {

#ifdef _WIN32

namespace {

DWORD WINAPI runWork(void* parameter) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  (*work)();
  return 0;
}

}  // namespace

void startDetachedThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  HANDLE thread = CreateThread(nullptr, 0, runWork, owned.get(), 0, nullptr);
  if (!thread)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThread");
  owned.release();  // the thread owns it now
  CloseHandle(thread);
}

#else

void startDetachedThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

#endif

}  // namespace platform
