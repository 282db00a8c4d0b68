#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace settings {

// Whether the desktop session starts the program: on Windows the value "tavenskoe" of the current
// user's Run key, elsewhere the XDG autostart entry tavenskoe.desktop. Autostart is on exactly when
// readText() equals quoted(executable), compared case-sensitively.
//
// An instance is what the settings dialog's handler opens before it shows the dialog and closes
// (destroys) when it ends. Threads: UI thread only.
class Autostart {
 public:
  static constexpr const char* kValueName = "tavenskoe";

  virtual ~Autostart() = default;

  // The stored text: the quoted executable path as write() stores it, the text someone else stored,
  // or empty when there is none (or the place could not be opened). Throws SettingsError "Invalid
  // data type for 'tavenskoe'" / "Failed to get data for 'tavenskoe'".
  virtual std::string readText() = 0;
  // Stores quoted(executable). Throws SettingsError "Failed to set data for 'tavenskoe'".
  virtual void write(const std::filesystem::path& executable) = 0;
  // Removes the entry; a failure is ignored.
  virtual void remove() = 0;

  // Double quote + the executable's full file name (UTF-8) + double quote.
  static std::string quoted(const std::filesystem::path& executable);
};

// Opens the platform's autostart place. Never throws: a place that cannot be opened reads as empty,
// refuses writes and ignores removal.
std::unique_ptr<Autostart> openAutostart();

}  // namespace settings
