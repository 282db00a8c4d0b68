#pragma once

#include <string>

namespace platform {

// The decimal separator of the user's regional settings, as UTF-8. Windows keeps it in the user's
// locale; on Linux it is the process's LC_NUMERIC, which the application object takes from the
// environment (LC_ALL, LC_NUMERIC, LANG) at start.
std::string regionalDecimalSeparator();

}  // namespace platform
