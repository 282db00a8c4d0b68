/*
 * Works out the user's file locations from the environment, with the password database as the last
 * source for the home folder; an empty path is passed on unchanged, so that a caller sees there is
 * no place instead of getting a relative one.
 */
#include "settings/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace settings {

namespace {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  // Holds the strings that `entry` points to, so pw_dir must be copied into the returned path
  // before this goes away.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path configHome() {
  // The XDG rules: a relative value is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  const auto home = homeFolder();
  return home.empty() ? home : home / ".config";
}

std::filesystem::path registryFilePath() {
  const auto config = configHome();
  return config.empty() ? config : config / "lumofm" / "registry.ini";
}

std::filesystem::path autostartEntryPath() {
  const auto config = configHome();
  return config.empty() ? config : config / "autostart" / "tavenskoe.desktop";
}

}  // namespace settings
