/*
 * Turns a string value of the registry into text, and a damaged store into an exception. The value
 * is queried first and read only when it has data.
 */
#include "settings/RegistryString.h"

#include "settings/SettingsError.h"
#include "settings/Utf16.h"

namespace settings {

void throwIfDamaged(const RegStatus& status) {
  if (status.code == RegCode::kDamaged) throw SettingsError(status.detail);
}

std::string readRegistryString(Registry& registry, KeyHandle key, std::string_view name) {
  const auto info = registry.queryValue(key, name);
  throwIfDamaged(info.status);
  // Size 0 returns before the type is looked at, so an empty binary value reads as empty text and
  // does not throw.
  if (!info.ok() || info.value.size == 0) return {};
  const auto data = registry.readValue(key, name);
  throwIfDamaged(data.status);
  // Reached, for example, when another process deletes the value between the query and the read.
  if (!data.ok()) throw SettingsError("Failed to get data for '" + std::string(name) + "'");
  if (data.value.type != kRegSz && data.value.type != kRegExpandSz) {
    throw SettingsError("Invalid data type for '" + std::string(name) + "'");
  }
  return fromRegistryString(data.value.bytes);
}

}  // namespace settings
