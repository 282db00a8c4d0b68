#pragma once

#include <ctime>

namespace platform {

// `t` in the local time zone, safe to call from any thread (localtime_r; Windows: localtime_s).
std::tm localTime(std::time_t t);

}  // namespace platform
