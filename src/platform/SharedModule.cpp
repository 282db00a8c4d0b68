#include "platform/SharedModule.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

SharedModule SharedModule::open(const std::filesystem::path& file, std::string& error) {
  SharedModule module;
#ifdef _WIN32
  module.handle_ = LoadLibraryW(file.c_str());
  if (!module.handle_)
    error = "cannot load " + file.string() + " (error " + std::to_string(GetLastError()) + ")";
#else
  // Local: the module's symbols, and those of the libraries it brings, stay out of the program's way.
  // Lazy: of the thousands of functions that FFmpeg's libraries import, few are ever called.
  module.handle_ = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module.handle_) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + file.string();
  }
#endif
  return module;
}

void* SharedModule::symbol(const char* name, std::string& error) const {
  if (!handle_) {
    error = "no module is loaded";
    return nullptr;
  }
#ifdef _WIN32
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (!address) error = std::string("the module has no ") + name;
#else
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) {
    const char* why = dlerror();
    error = why ? why : std::string("the module has no ") + name;
  }
#endif
  return address;
}

std::filesystem::path SharedModule::fileHolding(const void* address) {
#ifdef _WIN32
  HMODULE holder = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &holder))
    return {};
  std::wstring name(32768, L'\0');  // the longest path the system has
  const DWORD length = GetModuleFileNameW(holder, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return {};
  name.resize(length);
  return std::filesystem::path(name);
#else
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  return info.dli_fname;
#endif
}

}  // namespace platform
