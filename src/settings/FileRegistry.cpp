#include "settings/FileRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "settings/AtomicFile.h"
#include "settings/Utf16.h"

namespace settings {

namespace {

// Far above anything the program writes; a bigger file is not ours and is not read into memory.
constexpr off_t kMaxFileSize = 4 << 20;
// How long a change waits for another writer's lock while that writer changes nothing. Changes run on
// the UI thread, and a writer holds the lock for one read-modify-write (milliseconds); a copy stopped
// or hung while holding it must not freeze this one's window, so the change fails with its usual
// error instead.
constexpr std::chrono::milliseconds kLockWait{2000};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

KeyPath joined(const KeyPath& base, const KeyPath& sub) {
  KeyPath path = base;
  path.insert(path.end(), sub.begin(), sub.end());
  return path;
}

bool validSubkey(const KeyPath& sub) {
  for (const auto& level : sub) {
    if (level.empty()) return false;
  }
  return true;
}

std::string notAFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "это не обычный файл, а канал (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "это не обычный файл, а устройство";
  if (S_ISDIR(mode)) return "это не обычный файл, а папка";
  return "это не обычный файл";
}

RegStatus badHandle() { return RegStatus::failure(RegCode::kFailed, "invalid key handle"); }

// What tells one version of the settings file from the next: every change renames a new file over it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// An exclusive flock on `fd`. flock has no time limit of its own: it is tried without blocking, with
// short pauses in between. The limit counts from the last change another writer made to `file`, so
// that copies busy writing one after the other delay this change, while one stopped or hung holding
// the lock fails it after kLockWait.
RegStatus lockWithin(int fd, const std::filesystem::path& lockPath, const std::filesystem::path& file) {
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  FileStamp seen = stampOf(file);
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RegStatus::success();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return systemError("cannot lock", lockPath, errno);
    const auto now = std::chrono::steady_clock::now();
    if (const FileStamp stamp = stampOf(file); stamp != seen) {
      seen = stamp;
      deadline = now + kLockWait;
    }
    if (now >= deadline) {
      return RegStatus::failure(RegCode::kFailed, "another program has held the lock " + lockPath.string() +
                                                      " for more than " + std::to_string(kLockWait.count()) +
                                                      " ms without changing the file");
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{20});
  }
}

}  // namespace

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) {}

const KeyPath* FileRegistry::pathOf(KeyHandle key) const {
  static const KeyPath root;
  if (key == kCurrentUser) return &root;
  const auto it = handles_.find(static_cast<std::uintptr_t>(key));
  return it == handles_.end() ? nullptr : &it->second;
}

KeyHandle FileRegistry::addHandle(KeyPath path) {
  const std::uintptr_t id = nextHandle_++;
  handles_.emplace(id, std::move(path));
  return static_cast<KeyHandle>(id);
}

RegResult<RegistryNode> FileRegistry::load() const {
  if (file_.empty()) {
    return RegResult<RegistryNode>::failure(RegStatus::failure(
        RegCode::kFailed, "no place for the settings file (neither XDG_CONFIG_HOME nor HOME)"));
  }
  auto damaged = [this](const std::string& reason) {
    return RegResult<RegistryNode>::failure(
        RegStatus::failure(RegCode::kDamaged, "Файл настроек " + file_.string() + " повреждён (" + reason +
                                                  "); он оставлен без изменений, исправьте или удалите его"));
  };
  // Opening a FIFO would wait for a writer, and opening a device may do something: look first. The
  // open does not block either, in case the file was swapped in between.
  struct stat st;
  if (::stat(file_.c_str(), &st) != 0) {
    if (errno == ENOENT) return RegResult<RegistryNode>::of({});
    return RegResult<RegistryNode>::failure(systemError("cannot open", file_, errno));
  }
  if (!S_ISREG(st.st_mode)) return damaged(notAFile(st.st_mode));
  Fd fd(::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return RegResult<RegistryNode>::of({});
    return RegResult<RegistryNode>::failure(systemError("cannot open", file_, errno));
  }
  if (::fstat(fd.get(), &st) != 0)
    return RegResult<RegistryNode>::failure(systemError("cannot read", file_, errno));
  if (!S_ISREG(st.st_mode)) return damaged(notAFile(st.st_mode));
  if (st.st_size > kMaxFileSize) return damaged("файл слишком велик");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RegResult<RegistryNode>::failure(systemError("cannot read", file_, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > static_cast<std::size_t>(kMaxFileSize)) return damaged("файл слишком велик");
  }
  RegistryNode root;
  ParseError error;
  if (!parseRegistryText(text, root, error)) {
    return damaged(error.line > 0 ? "строка " + std::to_string(error.line) + ": " + error.reason
                                  : error.reason);
  }
  return RegResult<RegistryNode>::of(std::move(root));
}

RegStatus FileRegistry::save(const RegistryNode& root) const {
  return replaceFile(file_, formatRegistryText(root));
}

RegStatus FileRegistry::modify(const std::function<RegStatus(RegistryNode& root, bool& changed)>& change) {
  if (file_.empty()) return load().status;
  if (auto made = makeFolders(file_.parent_path()); !made.ok()) return made;
  std::filesystem::path lockPath = file_;
  lockPath += ".lock";
  // The lock file is never removed: removing it would let two writers lock different files.
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return systemError("cannot open", lockPath, errno);
  if (auto locked = lockWithin(lock.get(), lockPath, file_); !locked.ok()) return locked;
  auto current = load();
  if (!current.ok()) return current.status;
  bool changed = false;
  if (auto status = change(current.value, changed); !status.ok()) return status;
  return changed ? save(current.value) : RegStatus::success();
  // Closing `lock` releases the flock.
}

RegResult<KeyHandle> FileRegistry::createKey(KeyHandle parent, const KeyPath& subkey) {
  const KeyPath* base = pathOf(parent);
  if (!base) return RegResult<KeyHandle>::failure(badHandle());
  if (!validSubkey(subkey)) {
    return RegResult<KeyHandle>::failure(RegStatus::failure(RegCode::kFailed, "empty key name"));
  }
  KeyPath path = joined(*base, subkey);
  if (path.size() > kMaxKeyDepth) {
    return RegResult<KeyHandle>::failure(RegStatus::failure(
        RegCode::kFailed, "a key deeper than " + std::to_string(kMaxKeyDepth) + " levels"));
  }
  // Most opens find the key already there: no lock and no write then.
  if (auto current = load(); current.ok() && current.value.find(path)) {
    return RegResult<KeyHandle>::of(addHandle(std::move(path)));
  }
  const auto status = modify([&path](RegistryNode& root, bool& changed) {
    root.findOrCreate(path, changed);
    return RegStatus::success();
  });
  if (!status.ok()) return RegResult<KeyHandle>::failure(status);
  return RegResult<KeyHandle>::of(addHandle(std::move(path)));
}

RegResult<KeyHandle> FileRegistry::openKey(KeyHandle parent, const KeyPath& subkey) {
  const KeyPath* base = pathOf(parent);
  if (!base) return RegResult<KeyHandle>::failure(badHandle());
  KeyPath path = joined(*base, subkey);
  auto current = load();
  if (!current.ok()) return RegResult<KeyHandle>::failure(current.status);
  if (!validSubkey(subkey) || !current.value.find(path)) {
    return RegResult<KeyHandle>::failure(RegStatus::failure(RegCode::kNotFound, "no such key"));
  }
  return RegResult<KeyHandle>::of(addHandle(std::move(path)));
}

RegResult<ValueInfo> FileRegistry::queryValue(KeyHandle key, std::string_view name) {
  auto data = readValue(key, name);
  if (!data.ok()) return RegResult<ValueInfo>::failure(data.status);
  return RegResult<ValueInfo>::of({data.value.type, static_cast<std::uint32_t>(data.value.bytes.size())});
}

RegResult<ValueData> FileRegistry::readValue(KeyHandle key, std::string_view name) {
  const KeyPath* path = pathOf(key);
  if (!path) return RegResult<ValueData>::failure(badHandle());
  auto current = load();
  if (!current.ok()) return RegResult<ValueData>::failure(current.status);
  const RegistryNode* node = current.value.find(*path);
  if (!node) return RegResult<ValueData>::failure(RegStatus::failure(RegCode::kNotFound, "key is gone"));
  const RegistryValue* value = node->value(name);
  if (!value) return RegResult<ValueData>::failure(RegStatus::failure(RegCode::kNotFound, "no such value"));
  return RegResult<ValueData>::of(value->data);
}

RegStatus FileRegistry::setString(KeyHandle key, std::string_view name, std::string_view text) {
  auto bytes = toRegistryString(text);
  if (!bytes) return RegStatus::failure(RegCode::kFailed, "text is not UTF-8");
  return setValue(key, name, ValueData{kRegSz, std::move(*bytes)});
}

RegStatus FileRegistry::setValue(KeyHandle key, std::string_view name, ValueData data) {
  const KeyPath* found = pathOf(key);
  if (!found) return badHandle();
  const KeyPath path = *found;
  return modify([&](RegistryNode& root, bool& changed) {
    // A key deleted behind our back is created again, as the handle still names it.
    RegistryNode& node = root.findOrCreate(path, changed);
    if (RegistryValue* existing = node.value(name)) {
      if (existing->data.type == data.type && existing->data.bytes == data.bytes) return RegStatus::success();
      existing->data = std::move(data);
    } else {
      node.addValue(RegistryValue{std::string(name), std::move(data)});
    }
    changed = true;
    return RegStatus::success();
  });
}

RegStatus FileRegistry::deleteValue(KeyHandle key, std::string_view name) {
  const KeyPath* found = pathOf(key);
  if (!found) return badHandle();
  const KeyPath path = *found;
  return modify([&](RegistryNode& root, bool& changed) {
    bool created = false;
    if (!root.find(path)) return RegStatus::failure(RegCode::kNotFound, "key is gone");
    if (!root.findOrCreate(path, created).removeValue(name)) {
      return RegStatus::failure(RegCode::kNotFound, "no such value");
    }
    changed = true;
    return RegStatus::success();
  });
}

void FileRegistry::closeKey(KeyHandle key) { handles_.erase(static_cast<std::uintptr_t>(key)); }

}  // namespace settings
