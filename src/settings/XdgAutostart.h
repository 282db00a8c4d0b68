#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "settings/Autostart.h"

namespace settings {

// Autostart as an XDG autostart entry, a desktop entry file that the desktop session runs at login:
//
//   [Desktop Entry]
//   Type=Application
//   Name=lumoFM.radio
//   Exec="/opt/radio/lumofm"
//   X-GNOME-Autostart-enabled=true
//
// readText() gives the Exec value with the desktop-entry escapes undone (so it is the quoted path
// exactly as written); an entry switched off by the session (Hidden=true or
// X-GNOME-Autostart-enabled=false) reads as empty. The file is replaced atomically; a link at its name
// is replaced too, never written through, and a folder, FIFO or device there is an error at once.
class XdgAutostart final : public Autostart {
 public:
  // `entry` is the file's full name; empty means no place for it.
  explicit XdgAutostart(std::filesystem::path entry);

  std::string readText() override;
  void write(const std::filesystem::path& executable) override;
  void remove() override;

  // The Exec value that runs `executable` (quoted, escaped for the Exec rules and the string rules).
  static std::string execValueFor(std::string_view executable);
  // The whole entry that runs `executable` (UTF-8), as write() stores it.
  static std::string entryFor(std::string_view executable);
  // What readText() gives for an entry file holding `fileText`.
  static std::string entryText(std::string_view fileText);
  // The Exec value's text: string escapes undone, "%%" as "%", backslash escapes inside quotes
  // undone, the quotes kept.
  static std::string execText(std::string_view value);

 private:
  std::filesystem::path entry_;
};

}  // namespace settings
