#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <thread>

#include "platform/DetachedProcess.h"
#include "platform/LockFile.h"
#include "platform/Win32Text.h"

namespace platform {

namespace {

// One argument as the C runtime's command-line splitting gives it back: quoted when it is empty or
// holds blanks or quotes; inside quotes a quote takes a backslash, and the backslashes right before a
// quote (also the closing one) are doubled, since only there are they escapes.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

StartedProcess cannotStart(const std::string& program, const std::string& why) {
  return {-1, "Cannot start \"" + program + "\": " + why + "."};
}

}  // namespace

StartedProcess startDetached(const std::vector<std::string>& argv, const LockFile* handOver) {
  if (argv.empty()) return {-1, "Nothing to start."};
  // The program's name is read up to the next quote, without escapes; a file name has no quotes.
  if (argv[0].find('"') != std::string::npos) return cannotStart(argv[0], "a file name has no quotes");
  const std::wstring program = win32::widen(argv[0]);
  std::wstring commandLine = L"\"" + program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) commandLine += L" " + quoteArgument(win32::widen(argv[i]));

  // No console and no standard handles: the values of the caller's would name nothing, or something
  // else, in the new process.
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info.StartupInfo;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  // The caller's environment as it is: no block is passed, so none needs CREATE_UNICODE_ENVIRONMENT.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;

  // Only the listed handle is inherited, however many others are inheritable at that moment.
  HANDLE inherited = handOver && handOver->isOpen() ? handOver->nativeHandle() : nullptr;
  std::vector<char> attributes;
  if (inherited) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!::InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size)) {
      return cannotStart(argv[0], win32::lastErrorText());
    }
    if (!::UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                     sizeof inherited, nullptr, nullptr)) {
      const std::string why = win32::lastErrorText();
      ::DeleteProcThreadAttributeList(info.lpAttributeList);
      return cannotStart(argv[0], why);
    }
    info.StartupInfo.cb = sizeof info;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    // A listed handle must be inheritable; it is so only for the call, so that processes other threads
    // start meanwhile (without a list) are unlikely to catch it.
    ::SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION started{};
  BOOL ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherited != nullptr,
                             flags, nullptr, nullptr, &info.StartupInfo, &started);
  DWORD error = ok ? 0 : ::GetLastError();
  if (!ok && error == ERROR_ACCESS_DENIED) {
    // Inside a job that lets nothing break away the process stays in it: a job that ends its processes
    // with the caller is the caller's starter's choice.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherited != nullptr, flags,
                          nullptr, nullptr, &info.StartupInfo, &started);
    error = ok ? 0 : ::GetLastError();
  }
  if (inherited) {
    ::SetHandleInformation(inherited, HANDLE_FLAG_INHERIT, 0);
    ::DeleteProcThreadAttributeList(info.lpAttributeList);
  }
  if (!ok) return cannotStart(argv[0], win32::errorText(error));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {static_cast<long>(started.dwProcessId), {}};
}

std::string handOverArgument(const LockFile& passed) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(passed.nativeHandle()));
}

LockFile receiveHandedOver(std::string_view argument) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  if (error != std::errc() || end != argument.data() + argument.size() || value == 0) return {};
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  // Anything but an open file (a wrong number) is left alone.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
  LockFile lock = LockFile::adopt(handle);
  lock.lockShared(false);
  return lock;
}

bool waitForExit(long pid, std::chrono::milliseconds timeout) {
  // A handle keeps the process object, and with it the pid, from being reused while it is watched;
  // an ended process stays signalled as long as anyone holds a handle to it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
      const bool ended = ::WaitForSingleObject(process, wait) == WAIT_OBJECT_0;
      ::CloseHandle(process);
      return ended;
    }
    // ERROR_INVALID_PARAMETER: no process has that pid.
    if (::GetLastError() != ERROR_ACCESS_DENIED) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void closeInheritedHandles(const LockFile* kept) {
  if (kept && kept->isOpen()) ::SetHandleInformation(kept->nativeHandle(), HANDLE_FLAG_INHERIT, 0);
}

long currentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::filesystem::path pathFromUtf8(std::string_view text) { return win32::widen(text); }

std::string pathToUtf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace platform
