#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

#include "settings/Registry.h"
#include "settings/RegistryText.h"

namespace settings {

// The registry of the current user as one text file (format: RegistryText.h), for systems without a
// registry.
//
// Every change is a locked read-modify-write: an exclusive flock on "<file>.lock" (held only for that
// step, waited for at most 2 s, after which the change fails and the file is left as it was), the file
// read afresh, changed, written to "<file>.tmp-<pid>", fsynced and renamed over the file.
// Readers take no lock: a rename is atomic, so they see the old or the new file, never a mix. A file
// that cannot be parsed gives kDamaged and is never written over. Nothing is cached between calls,
// so changes from other processes are seen at once.
//
// Threads: one thread per instance (the handle table is not locked).
class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::filesystem::path file);

  RegResult<KeyHandle> createKey(KeyHandle parent, const KeyPath& subkey) override;
  RegResult<KeyHandle> openKey(KeyHandle parent, const KeyPath& subkey) override;
  RegResult<ValueInfo> queryValue(KeyHandle key, std::string_view name) override;
  RegResult<ValueData> readValue(KeyHandle key, std::string_view name) override;
  RegStatus setString(KeyHandle key, std::string_view name, std::string_view text) override;
  RegStatus deleteValue(KeyHandle key, std::string_view name) override;
  void closeKey(KeyHandle key) override;

  // Stores data of any type as it is (REG_DWORD, binary, strings with odd sizes...).
  RegStatus setValue(KeyHandle key, std::string_view name, ValueData data);

  const std::filesystem::path& file() const { return file_; }

 private:
  // Applies `change` to the current tree under the lock; writes the file only when it reports a change.
  RegStatus modify(const std::function<RegStatus(RegistryNode& root, bool& changed)>& change);
  // The current tree; a missing file is an empty registry.
  RegResult<RegistryNode> load() const;
  RegStatus save(const RegistryNode& root) const;
  const KeyPath* pathOf(KeyHandle key) const;
  KeyHandle addHandle(KeyPath path);

  std::filesystem::path file_;
  std::map<std::uintptr_t, KeyPath> handles_;  // full path from the root
  std::uintptr_t nextHandle_ = 2;
};

}  // namespace settings
