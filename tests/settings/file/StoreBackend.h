#pragma once

// The settings tests' backend on Linux: the file registry in a configuration folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ConfigHome.h"
#include "TestSupport.h"
#include "settings/FileRegistry.h"
#include "settings/IniFile.h"
#include "settings/Utf16.h"

class StoreBackendTest : public ConfigHomeTest {
 public:
  // The file keeps every byte; the Windows registry completes string data of odd size.
  static constexpr bool kKeepsOddSizedStrings = true;

 protected:
  using NativeRegistry = settings::FileRegistry;
  static constexpr const char* kDefaultFolders = "Radio/bin";

  // A program in `folders` (levels separated by "/").
  std::string exe(const std::string& folders = kDefaultFolders, const std::string& file = "lumofm") const {
    return "/opt/" + folders + "/" + file;
  }
  std::filesystem::path exePath(const std::string& exe) const { return exe; }
  // The default program's store, written out: key names ignore case, so capitals are marked.
  settings::KeyPath storeKey() const { return {"opt", "^Radio", "bin", "radio.ini"}; }
  std::string storeName() const { return "/opt/Radio/bin/radio.ini"; }
  // A key of the registry layer's tests, below a place of this test's own.
  settings::KeyPath scratch(const settings::KeyPath& levels) const { return levels; }

  std::unique_ptr<settings::IniFile> openStore(const std::string& exe) { return settings::openIniFile(exe); }
  template <class R = NativeRegistry>
  std::unique_ptr<R> registry() const {
    return std::make_unique<R>(registryFile());
  }

  void putRaw(const settings::KeyPath& key, const std::string& name, settings::ValueData data) {
    NativeRegistry registry(registryFile());
    auto handle = registry.createKey(settings::kCurrentUser, key);
    ASSERT_TRUE(handle.ok()) << handle.status.detail;
    ASSERT_TRUE(registry.setValue(handle.value, name, std::move(data)).ok());
    registry.closeKey(handle.value);
  }
  std::optional<settings::ValueData> getRaw(const settings::KeyPath& key, const std::string& name) {
    NativeRegistry registry(registryFile());
    auto handle = registry.openKey(settings::kCurrentUser, key);
    if (!handle.ok()) return std::nullopt;
    auto data = registry.readValue(handle.value, name);
    registry.closeKey(handle.value);
    if (!data.ok()) return std::nullopt;
    return data.value;
  }
  bool keyExists(const settings::KeyPath& key) {
    return NativeRegistry(registryFile()).openKey(settings::kCurrentUser, key).ok();
  }

  // What is wrong with the stored registry as a whole after a write; empty when nothing is.
  std::string storedProblem() const {
    return settings::decodeUtf8(testsupport::readFile(registryFile())) ? "" : "the file is not UTF-8 text";
  }
  // Whether a name first written as `written` is still spelled so after a write as `asked`.
  bool firstSpellingKept(const settings::KeyPath&, const std::string&, const std::string& asked) const {
    return testsupport::readFile(registryFile()).find(asked) == std::string::npos;
  }
};
