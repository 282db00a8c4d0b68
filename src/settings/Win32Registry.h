#pragma once

#include "settings/Registry.h"

namespace settings {

// The Windows registry of the current user (HKEY_CURRENT_USER). A KeyHandle is the HKEY itself;
// kCurrentUser stands for HKEY_CURRENT_USER. Names and texts are converted between UTF-8 and UTF-16.
// Keys are closed without RegFlushKey. Threads: any, as the registry API allows.
class Win32Registry final : public Registry {
 public:
  RegResult<KeyHandle> createKey(KeyHandle parent, const KeyPath& subkey) override;
  RegResult<KeyHandle> openKey(KeyHandle parent, const KeyPath& subkey) override;
  RegResult<ValueInfo> queryValue(KeyHandle key, std::string_view name) override;
  RegResult<ValueData> readValue(KeyHandle key, std::string_view name) override;
  RegStatus setString(KeyHandle key, std::string_view name, std::string_view text) override;
  RegStatus deleteValue(KeyHandle key, std::string_view name) override;
  void closeKey(KeyHandle key) override;
};

}  // namespace settings
