/*
 * Converts through the system's own call; the two take their arguments in opposite order.
 */
#include "platform/LocalTime.h"

namespace platform {

std::tm localTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &t);
#else
  ::localtime_r(&t, &local);
#endif
  return local;
}

}  // namespace platform
