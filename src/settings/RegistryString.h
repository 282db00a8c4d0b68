#pragma once

#include <string>
#include <string_view>

#include "settings/Registry.h"

namespace settings {

// Reads a value as text, the one rule every settings read follows: an absent value, a failed query or
// size 0 give empty text; data that cannot be read throws SettingsError "Failed to get data for
// '<name>'"; a type other than REG_SZ / REG_EXPAND_SZ (used unexpanded) throws "Invalid data type for
// '<name>'"; the text ends at the first NUL. A damaged backing store throws its own description.
std::string readRegistryString(Registry& registry, KeyHandle key, std::string_view name);

// Throws the SettingsError for a status of kDamaged; returns otherwise.
void throwIfDamaged(const RegStatus& status);

}  // namespace settings
