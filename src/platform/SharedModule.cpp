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
  if (!module.handle_) error = "cannot load " + file.string() + " (error " + std::to_string(GetLastError()) + ")";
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

}  // namespace platform
