#pragma once

// The settings tests' backend on Windows: the system's registry (Wine's in the test command), each
// test below a key and a folder of its own that it removes afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/IniFile.h"
#include "settings/Registry.h"
#include "settings/Win32Registry.h"

namespace win32test {

using settings::KeyPath;
using settings::ValueData;

inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string utf8(const std::wstring& text) {
  const std::u8string u = std::filesystem::path(text).u8string();
  return std::string(u.begin(), u.end());
}

inline std::wstring joined(const KeyPath& path) {
  std::wstring out;
  for (const auto& level : path) out += (out.empty() ? L"" : L"\\") + wide(level);
  return out;
}

// Raw access to HKEY_CURRENT_USER, around the code under test: any type, any bytes.
inline void putRaw(const KeyPath& key, const std::string& name, const ValueData& data) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  const LONG error = RegSetValueExW(handle, wide(name).c_str(), 0, data.type, data.bytes.data(),
                                    static_cast<DWORD>(data.bytes.size()));
  RegCloseKey(handle);
  ASSERT_EQ(error, ERROR_SUCCESS);
}

inline std::optional<ValueData> getRaw(const KeyPath& key, const std::string& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::optional<ValueData> out;
  if (RegQueryValueExW(handle, wide(name).c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    ValueData data{type, std::vector<std::uint8_t>(size)};
    if (RegQueryValueExW(handle, wide(name).c_str(), nullptr, &type, data.bytes.data(), &size) ==
        ERROR_SUCCESS) {
      data.bytes.resize(size);
      out = std::move(data);
    }
  }
  RegCloseKey(handle);
  return out;
}

inline bool keyExists(const KeyPath& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// The spelling of the one value name in a key.
inline std::string onlyValueName(const KeyPath& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
  wchar_t name[256];
  DWORD length = 256;
  std::string out;
  if (RegEnumValueW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    out = utf8(std::wstring(name, length));
  }
  length = 256;
  if (RegEnumValueW(handle, 1, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    out += "+more";
  RegCloseKey(handle);
  return out;
}

// A top folder name no other test or run uses: the store's key path starts with it.
inline std::string uniqueFolder() {
  static std::atomic<int> counter{0};
  return "lumofm-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace win32test

class StoreBackendTest : public testing::Test {
 public:
  // The registry (Wine's at least) completes string data of odd size with a NUL on the way in.
  static constexpr bool kKeepsOddSizedStrings = false;

 protected:
  using NativeRegistry = settings::Win32Registry;
  static constexpr const char* kDefaultFolders = "Radio/bin";

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"C:\\" + win32test::wide(top_)).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, win32test::wide(top_).c_str());
  }

  // A program in `folders` (levels separated by "/" or "\\") below this test's own folder.
  std::string exe(const std::string& folders = kDefaultFolders,
                  const std::string& file = "lumoFM.radio.exe") const {
    std::string path = "C:\\" + top_ + "\\" + folders + "\\" + file;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  std::filesystem::path exePath(const std::string& exe) const {
    return std::filesystem::path(win32test::wide(exe));
  }
  // The store of a program below this test's folder: the drive is a key of its own.
  settings::KeyPath storeKey(const settings::KeyPath& folders = {"Radio", "bin"}) const {
    settings::KeyPath path{"C:", top_};
    path.insert(path.end(), folders.begin(), folders.end());
    path.push_back("radio.ini");
    return path;
  }
  std::string storeName() const { return "C:\\" + top_ + "\\Radio\\bin\\radio.ini"; }
  settings::KeyPath scratch(const settings::KeyPath& levels) const {
    settings::KeyPath path{top_};
    path.insert(path.end(), levels.begin(), levels.end());
    return path;
  }

  std::unique_ptr<settings::IniFile> openStore(const std::string& exe) {
    return settings::openIniFile(exePath(exe));
  }
  template <class R = NativeRegistry>
  std::unique_ptr<R> registry() const {
    return std::make_unique<R>();
  }

  void putRaw(const settings::KeyPath& key, const std::string& name, const settings::ValueData& data) {
    win32test::putRaw(key, name, data);
  }
  std::optional<settings::ValueData> getRaw(const settings::KeyPath& key, const std::string& name) {
    return win32test::getRaw(key, name);
  }
  bool keyExists(const settings::KeyPath& key) { return win32test::keyExists(key); }

  std::string storedProblem() const { return {}; }
  bool firstSpellingKept(const settings::KeyPath& key, const std::string& written, const std::string&) const {
    return win32test::onlyValueName(key) == written;
  }

  const std::string top_ = win32test::uniqueFolder();
};
