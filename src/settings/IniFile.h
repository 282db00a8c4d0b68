#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/Registry.h"

namespace settings {

// The program's settings: integers in sections, kept in the current user's registry under a key
// named after the executable's folder + "radio.ini" (each folder level one nested key), one subkey per
// section, each integer a REG_SZ decimal text. Settings of one folder are never seen from another.
//
// Threads: UI thread only. Other copies of the program may share the key; the last write wins.
// Errors: ReadInteger and WriteInteger throw SettingsError with the text for the standard error box.
class IniFile {
 public:
  // Opens the store key of `executable`, creating it. Never throws: if the key cannot be had, reads
  // give their defaults and writes fail (nothing is ever written outside the store key).
  IniFile(std::unique_ptr<Registry> registry, const std::filesystem::path& executable);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // The stored integer; `defaultValue` for a missing section or value, empty text or text that is
  // not a 32-bit integer (decimal, or hexadecimal after "$" or "0x"; leading blanks and a sign
  // allowed). Throws "Invalid data type for '<ident>'" for a value that is not a string, "Failed to
  // get data for '<ident>'" for data that cannot be read, and a description of a damaged store.
  std::int32_t ReadInteger(const std::string& section, const std::string& ident, std::int32_t defaultValue);
  // Stores the decimal text as REG_SZ, replacing a value of any type. Throws "Failed to create key
  // <section>" or "Failed to set data for '<ident>'"; the stored value is then unchanged.
  void WriteInteger(const std::string& section, const std::string& ident, std::int32_t value);

  // The store's name: the executable's folder with its separator, then "radio.ini".
  const std::string& storeName() const { return storeName_; }

  static std::string storeNameFor(const std::filesystem::path& executable);
  // The store name's levels, split at the folder separator; empty levels are dropped. Where folder
  // names are case-sensitive, a folder level marks its capitals ("Radio" gives "^Radio"), so that
  // folders differing only in case keep settings of their own although key names ignore case.
  static KeyPath storeKeyPathFor(const std::filesystem::path& executable);

  // ReadInteger's conversion; nullopt where it returns the default.
  static std::optional<std::int32_t> parseInteger(std::string_view text);

 private:
  std::unique_ptr<Registry> registry_;
  std::string storeName_;
  std::optional<KeyHandle> storeKey_;
  RegStatus openFailure_;  // why storeKey_ is empty
};

// The store of the running program in the platform's registry (the Win32 registry, or the per-user
// file under $XDG_CONFIG_HOME). `executable` is the program's full file name.
std::unique_ptr<IniFile> openIniFile(const std::filesystem::path& executable);

}  // namespace settings
