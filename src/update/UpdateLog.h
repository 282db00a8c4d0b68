#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace update {

// The update log, "update.log" in the executable folder: one line per step, "dd/mm/yyyy hh:nn  text",
// local time.
//
// Threads and processes: any thread may write, and the helper process writes to the same file. Each
// line is one write() on a file opened for appending, so lines never interleave. A line that cannot be
// written there (an installation the user cannot write to, or a link, folder or FIFO at the log's name,
// which is neither followed nor waited on) goes to fallbackFile() instead; a line that cannot be
// written at all is dropped: the log is the only place such a failure could be told.
class UpdateLog {
 public:
  // Beyond this the log is moved to "update.log.old" (replacing it) at the start of a run.
  static constexpr std::uintmax_t kRotateBytes = 1 << 20;

  explicit UpdateLog(std::filesystem::path file);

  // Control characters in `text` (it carries server answers and addresses) become "?", so one call
  // is one line.
  void write(std::string_view text) const;
  void rotateIfLarge() const;
  // $XDG_STATE_HOME/lumofm/update.log, or ~/.local/state/lumofm/update.log; empty without either.
  static std::filesystem::path fallbackFile();
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace update
