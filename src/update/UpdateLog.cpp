/*
 * Appends time-stamped lines to the update log, turning to a per-user state file when the first
 * append fails. write() builds the complete line in memory and hands it over in one piece.
 */
#include "update/UpdateLog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/AppendFile.h"
#include "platform/LocalTime.h"

namespace update {

namespace {

std::string timestamp() {
  const std::tm local = platform::localTime(std::time(nullptr));
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

UpdateLog::UpdateLog(std::filesystem::path file) : file_(std::move(file)) {}

void UpdateLog::write(std::string_view text) const {
  std::string line = timestamp() + "  ";
  // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
  // text would turn into question marks.
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  line += '\n';
  // A link, FIFO or folder at the log's name is refused like a folder the user cannot write to.
  if (platform::appendToFile(file_, line, 0644)) return;
  const std::filesystem::path fallback = fallbackFile();
  if (fallback.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(fallback.parent_path(), ec);
  platform::appendToFile(fallback, line, 0600);
}

// Relative values are passed over, so the log's place does not depend on the current directory.
std::filesystem::path UpdateLog::fallbackFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::filesystem::path(state) / "lumofm" / "update.log";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "state" / "lumofm" / "update.log";
  return {};
}

void UpdateLog::rotateIfLarge() const {
  std::error_code ec;
  // On error file_size returns the largest value, so the comparison is false and ec, read second,
  // ends the call.
  if (std::filesystem::file_size(file_, ec) <= kRotateBytes || ec) return;
  std::filesystem::path old = file_;
  old += ".old";
  std::filesystem::rename(file_, old, ec);
}

}  // namespace update
