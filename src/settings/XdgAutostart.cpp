/*
 * Stores the autostart command in a desktop entry file and reads it back as text. write() builds
 * the entry with entryFor and execValueFor and passes it to replaceFile; readText() goes the other
 * way through readAll, parseEntry and execText. The command carries two layers of escaping, Exec
 * quoting inside and string escapes outside, which must be undone in the reverse order. An entry
 * that is absent, empty or switched off reads as empty text, while one of the wrong kind, or one
 * that cannot be read or written, raises SettingsError.
 */
#include "settings/XdgAutostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "settings/AtomicFile.h"
#include "settings/SettingsError.h"
#include "settings/Utf16.h"

namespace settings {

namespace {

// A desktop entry of ours is a few hundred bytes; a big file is not read into memory.
constexpr off_t kMaxEntrySize = 64 * 1024;

std::string errorText(const char* what) { return std::string(what) + " '" + Autostart::kValueName + "'"; }

// Dropping a trailing '\r' lets files with CRLF line ends parse like the others.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// True when the end of the file was reached without an error; after a failure `text` may hold a
// part of the file.
bool readAll(const std::filesystem::path& file, std::string& text) {
  // Not blocking: a FIFO swapped in after the caller looked would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Asks about the file that was really opened; the caller's stat() looked at the name, which may
  // have changed hands since.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The limit is tested before appending, so `text` can pass it by one buffer: from 65536 to
    // 69632 bytes. If the file ends right there the result is still true, which is why the caller
    // tests the size again.
    if (n <= 0 || text.size() > static_cast<std::size_t>(kMaxEntrySize)) {
      ::close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Optionals keep a missing key apart from one with an empty value.
struct EntryKeys {
  std::optional<std::string> exec;
  std::optional<std::string> hidden;
  std::optional<std::string> enabled;
};

// The keys we look at in the [Desktop Entry] group; the first occurrence of a key counts.
EntryKeys parseEntry(std::string_view text) {
  EntryKeys keys;
  bool inMainGroup = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    // For a last line without '\n' this is one past the size, which ends the loop.
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Set anew at each group header, so an Exec line in another group is not taken for the
      // entry's own.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string value(trim(line.substr(equals + 1)));
    std::optional<std::string>* slot = key == "Exec"                        ? &keys.exec
                                       : key == "Hidden"                    ? &keys.hidden
                                       : key == "X-GNOME-Autostart-enabled" ? &keys.enabled
                                                                            : nullptr;
    if (slot && !*slot) *slot = value;
  }
  return keys;
}

// Shared by execValueFor and execText, so that reading undoes exactly the backslashes that writing
// adds.
bool isQuotedEscape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path entry) : entry_(std::move(entry)) {}

std::string XdgAutostart::execValueFor(std::string_view executable) {
  std::string exec = "\"";
  for (char c : executable) {
    if (isQuotedEscape(c)) exec.push_back('\\');
    // A single '%' starts a field code in an Exec line, so a literal one is doubled.
    if (c == '%') exec.push_back('%');
    exec.push_back(c);
  }
  exec.push_back('"');
  // Second layer, applied to the finished quoted text. A backslash in the path is thus written as
  // four: `\` becomes `\\` above and `\\\\` here. A '$' ends up as `\\$`.
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value.push_back(c);
    }
  }
  return value;
}

std::string XdgAutostart::execText(std::string_view value) {
  std::string exec;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char next = i + 1 < value.size() ? value[i + 1] : '\0';
    // Undoes the string layer over the whole value before quotes are looked at: `\\$` becomes `\$`
    // here and `$` in the next loop. An unknown escape or a backslash at the end is kept as it
    // stands.
    if (value[i] == '\\' && (next == 's' || next == 'n' || next == 't' || next == 'r' || next == '\\')) {
      exec.push_back(next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\\');
      ++i;
    } else {
      exec.push_back(value[i]);
    }
  }
  std::string text;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    const char next = i + 1 < exec.size() ? exec[i + 1] : '\0';
    if (c == '%' && next == '%') {
      text.push_back('%');
      // Skips the second '%', so that it cannot pair with a following one: "%%%%" gives "%%".
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      text.push_back(c);
    } else if (quoted && c == '\\' && isQuotedEscape(next)) {
      text.push_back(next);
      ++i;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string XdgAutostart::readText() {
  if (entry_.empty()) return {};
  struct stat st;
  if (::stat(entry_.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) throw SettingsError(errorText("Invalid data type for"));
  if (st.st_size == 0) return {};
  std::string text;
  // The size from stat() rejects a big file without opening it; the check after reading covers a
  // file that grew meanwhile.
  if (st.st_size > kMaxEntrySize || !readAll(entry_, text) ||
      text.size() > static_cast<std::size_t>(kMaxEntrySize)) {
    throw SettingsError(errorText("Failed to get data for"));
  }
  return entryText(text);
}

std::string XdgAutostart::entryText(std::string_view fileText) {
  const EntryKeys keys = parseEntry(fileText);
  if (!keys.exec || keys.hidden == "true" || keys.enabled == "false") return {};
  return execText(*keys.exec);
}

std::string XdgAutostart::entryFor(std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=lumoFM.radio\n"
         "Exec=" +
         execValueFor(executable) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void XdgAutostart::write(const std::filesystem::path& executable) {
  const std::u8string path = executable.u8string();
  const std::string utf8(path.begin(), path.end());
  // Desktop entries are UTF-8 text: a path that is not cannot be written into one.
  if (entry_.empty() || !decodeUtf8(utf8)) throw SettingsError(errorText("Failed to set data for"));
  const std::string entry = entryFor(utf8);
  // A folder, FIFO or device at the entry's name is not ours to replace. A link is replaced by the
  // entry itself, never written through: its target may be any file of the user's.
  struct stat st;
  // lstat() looks at a link itself instead of its target. When nothing is there the call fails and
  // the entry is simply created.
  if (::lstat(entry_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    throw SettingsError(errorText("Failed to set data for"));
  }
  // The folder has to exist before the file can be placed in it; if that fails, replaceFile is not
  // tried.
  if (!makeFolders(entry_.parent_path()).ok() ||
      !replaceFile(entry_, entry, 0644, AtLink::kReplaceLink).ok()) {
    throw SettingsError(errorText("Failed to set data for"));
  }
}

void XdgAutostart::remove() {
  // The result is ignored, so removing an absent entry is no error. For a link, unlink() takes
  // away the link and leaves its target.
  if (!entry_.empty()) ::unlink(entry_.c_str());
}

}  // namespace settings
