#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

// Value types, numbered as the registry numbers them, so both backends and the file agree.
using ValueType = std::uint32_t;
inline constexpr ValueType kRegNone = 0;
inline constexpr ValueType kRegSz = 1;
inline constexpr ValueType kRegExpandSz = 2;
inline constexpr ValueType kRegBinary = 3;
inline constexpr ValueType kRegDword = 4;
inline constexpr ValueType kRegMultiSz = 7;
inline constexpr ValueType kRegQword = 11;

// A key path below some key: one UTF-8 name per level, never empty names.
using KeyPath = std::vector<std::string>;

// An open key. Only the Registry that returned it knows what the number means.
enum class KeyHandle : std::uintptr_t {};
// The current user's root key; always open, closing it does nothing.
inline constexpr KeyHandle kCurrentUser{1};

enum class RegCode {
  kOk,
  kNotFound,      // no such key or value
  kAccessDenied,  // the system refused
  kDamaged,       // the backing store cannot be understood; it is left as it is
  kFailed,        // anything else (I/O error, bad name, closed handle)
};

struct RegStatus {
  RegCode code = RegCode::kOk;
  std::string detail;  // for people: what went wrong and where

  bool ok() const { return code == RegCode::kOk; }
  static RegStatus success() { return {}; }
  static RegStatus failure(RegCode code, std::string detail) { return {code, std::move(detail)}; }
};

template <class T>
struct RegResult {
  RegStatus status;
  T value{};

  bool ok() const { return status.ok(); }
  static RegResult of(T value) { return {RegStatus::success(), std::move(value)}; }
  static RegResult failure(RegStatus status) { return {std::move(status), T{}}; }
};

struct ValueInfo {
  ValueType type = kRegNone;
  std::uint32_t size = 0;  // bytes of data
};

struct ValueData {
  ValueType type = kRegNone;
  std::vector<std::uint8_t> bytes;  // exactly as stored; REG_SZ is UTF-16LE with its NUL
};

// The operations the settings store and the autostart value need, after the Windows registry of the
// current user. Names (keys and values) compare without regard to letter case; data keeps its bytes.
//
// Threads: an instance belongs to the thread that uses it (the UI thread); it is not shareable. Other
// processes may use the same registry at the same time: every change is one whole, atomic step.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `subkey` below `parent`, creating every missing level (non-volatile, full access).
  virtual RegResult<KeyHandle> createKey(KeyHandle parent, const KeyPath& subkey) = 0;
  // Opens an existing key; kNotFound when any level is missing.
  virtual RegResult<KeyHandle> openKey(KeyHandle parent, const KeyPath& subkey) = 0;
  // Type and size of a value without its data; kNotFound when absent.
  virtual RegResult<ValueInfo> queryValue(KeyHandle key, std::string_view name) = 0;
  virtual RegResult<ValueData> readValue(KeyHandle key, std::string_view name) = 0;
  // Stores UTF-8 `text` as REG_SZ: UTF-16LE plus a NUL. Replaces a value of any type.
  virtual RegStatus setString(KeyHandle key, std::string_view name, std::string_view text) = 0;
  virtual RegStatus deleteValue(KeyHandle key, std::string_view name) = 0;
  // Releases the handle; using it afterwards fails.
  virtual void closeKey(KeyHandle key) = 0;
};

}  // namespace settings
