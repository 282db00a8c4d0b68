#pragma once

#include <filesystem>
#include <string>

namespace platform {

// How the system names a loadable module's file: "lumofm-audio" + kModuleSuffix.
#ifdef _WIN32
inline constexpr const char* kModuleSuffix = ".dll";
#else
inline constexpr const char* kModuleSuffix = ".so";
#endif

// A library loaded at run time rather than by the system's loader at the process start. It is never
// unloaded: objects it made may live until the process ends.
class SharedModule {
 public:
  // An empty module, with `error` saying why, when the file cannot be loaded.
  static SharedModule open(const std::filesystem::path& file, std::string& error);

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported function or object, or nullptr with `error` saying why.
  void* symbol(const char* name, std::string& error) const;

  // The file of the loaded program or module that holds `address` (code or data of its own): how a
  // module finds the files that lie beside it. Empty when the system cannot say.
  static std::filesystem::path fileHolding(const void* address);

 private:
  void* handle_ = nullptr;
};

}  // namespace platform
