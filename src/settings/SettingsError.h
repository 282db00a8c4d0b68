#pragma once

#include <stdexcept>

namespace settings {

// A failure of the settings store that the program shows in its standard error box; what() is the
// text to show.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace settings
