#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "settings/Registry.h"

namespace settings {

// The text form of a registry, as the Linux backend keeps it in one file. Pure: no I/O.
//
//   REGISTRY 1
//   ; comment lines and blank lines are ignored
//   [opt\radio\radio.ini\settings]
//   "device"=sz:"7"
//   "flags"=dword:0000002a
//   "blob"=hex(3):01,ff
//   END
//
// A header names a key by its levels from the root, separated by "\" ("[]" is the root itself); a key
// implies its parents. Data forms: sz:"text" and expand_sz:"text" (string data that is clean UTF-16
// with one NUL at its end), dword:XXXXXXXX (4 bytes, as a little-endian number), hex(T):bytes for any
// other type number T or data not in a clean form. In names and quoted texts %HH stands for a byte:
// used for "%", the delimiters of the place ("\" "[" "]" in key names, "\"" in quotes), control bytes
// and bytes that are not UTF-8. "END" closes the file, so that a cut-off file is noticed. A key
// deeper than kMaxKeyDepth levels makes the file unreadable.

struct RegistryValue {
  std::string name;
  ValueData data;
};

// The deepest key path a file may hold, the limit the registry itself has.
inline constexpr std::size_t kMaxKeyDepth = 512;

// One key. Children and values keep the order they were added in and are found through an index of
// their folded names, so look-ups stay cheap with tens of thousands of names.
class RegistryNode {
 public:
  RegistryNode() = default;
  explicit RegistryNode(std::string name) : name(std::move(name)) {}
  RegistryNode(RegistryNode&&) = default;
  RegistryNode& operator=(RegistryNode&&) = default;

  std::string name;

  const std::vector<RegistryValue>& values() const { return values_; }
  const std::vector<std::unique_ptr<RegistryNode>>& children() const { return children_; }

  // Case-insensitive lookups; nullptr when absent.
  RegistryNode* child(std::string_view childName);
  const RegistryNode* child(std::string_view childName) const;
  RegistryValue* value(std::string_view valueName);
  const RegistryValue* value(std::string_view valueName) const;

  // Adds a value that is not there yet (check with value() first).
  void addValue(RegistryValue value);
  // False when there is no such value.
  bool removeValue(std::string_view valueName);

  const RegistryNode* find(const KeyPath& path) const;
  // Follows `path`, adding missing levels; `created` tells whether anything was added. Children stay
  // where they are when others are added, so the result may be kept.
  RegistryNode& findOrCreate(const KeyPath& path, bool& created);

 private:
  std::vector<RegistryValue> values_;
  std::vector<std::unique_ptr<RegistryNode>> children_;
  std::unordered_map<std::string, std::size_t> valueIndex_;  // folded name -> position
  std::unordered_map<std::string, RegistryNode*> childIndex_;
};

// Registry names compare as the registry compares them: letter case ignored (Unicode upper case of
// each code point); bytes that are not UTF-8 compare as they are.
bool sameName(std::string_view a, std::string_view b);

struct ParseError {
  int line = 0;        // 1-based; 0 for the file as a whole
  std::string reason;  // for people
};

// Parses the whole text; on failure `error` says where and why, and `root` holds whatever was read so far.
bool parseRegistryText(std::string_view text, RegistryNode& root, ParseError& error);
std::string formatRegistryText(const RegistryNode& root);

}  // namespace settings
