#pragma once

#include <filesystem>

namespace settings {

// $XDG_CONFIG_HOME when it is an absolute path, otherwise ~/.config ($HOME, else the password
// database); empty when there is no home either.
std::filesystem::path configHome();

// Where the Linux backends keep their files; empty when configHome() is.
std::filesystem::path registryFilePath();    // <config>/lumofm/registry.ini
std::filesystem::path autostartEntryPath();  // <config>/autostart/tavenskoe.desktop

}  // namespace settings
