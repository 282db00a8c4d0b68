/*
 * Keeps integers as decimal strings in registry keys derived from the folder of the executable.
 * The constructor turns the path into a store key and opens it once; each read or write then opens
 * the section below it, handles one value and closes the section again. If the store key could not
 * be opened, its status is kept and decides whether a later read throws or gives the default.
 * Reads go from registry value to text to parseInteger, and writes go back through std::to_string.
 */
#include "settings/IniFile.h"

#include <limits>

#include "settings/RegistryString.h"
#include "settings/SettingsError.h"
#include "settings/UserRegistry.h"

namespace settings {

namespace {

constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == '\\';

// On Windows a drive colon also ends the folder part, so "C:radio.exe" keeps "C:", but
// isLevelSeparator does not split there.
bool isFolderEnd(char c) { return kWindowsPaths ? (c == '\\' || c == '/' || c == ':') : c == '/'; }
bool isLevelSeparator(char c) { return kWindowsPaths ? (c == '\\' || c == '/') : c == '/'; }

std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than both bases, so the test digit >= base refuses non-digits and, in decimal, the
  // letters a to f alike.
  return 99;
}

// Scoped section key: each operation opens and closes its own.
class OpenKey {
 public:
  // Takes over an already open handle; the registry must outlive this object, as the destructor
  // closes the key through it.
  OpenKey(Registry& registry, KeyHandle key) : registry_(registry), key_(key) {}
  ~OpenKey() { registry_.closeKey(key_); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  KeyHandle get() const { return key_; }

 private:
  Registry& registry_;
  KeyHandle key_;
};

}  // namespace

std::string IniFile::storeNameFor(const std::filesystem::path& executable) {
  std::string name = utf8Of(executable);
  std::size_t keep = 0;
  // Scanning bytes cannot cut a character: UTF-8 uses no ASCII byte inside a longer sequence.
  // "/opt/radio/app" keeps 11 bytes and becomes "/opt/radio/radio.ini"; without a folder nothing
  // is kept.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isFolderEnd(name[i])) keep = i + 1;
  }
  name.resize(keep);
  return name + "radio.ini";
}

// "/opt/radio/radio.ini" gives the levels "opt", "radio" and "radio.ini"; the leading separator
// meets an empty level and adds nothing.
KeyPath IniFile::storeKeyPathFor(const std::filesystem::path& executable) {
  const std::string name = storeNameFor(executable);
  KeyPath path;
  std::string level;
  for (char c : name) {
    if (!isLevelSeparator(c)) {
      level.push_back(c);
    } else if (!level.empty()) {
      path.push_back(folderKeyName(level));
      level.clear();
    }
  }
  path.push_back(std::move(level));  // "radio.ini", never empty
  return path;
}

std::optional<std::int32_t> IniFile::parseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, a lone sign and a bare "$" or "0x" hold no digits and are refused here, not read
  // as 0.
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^31 for the most negative number.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i]);
    if (digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    // "$FF" gives 15 * 16 + 15 = 255, while "$80000000" is 2147483648, one above the limit, and is
    // refused.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

IniFile::IniFile(std::unique_ptr<Registry> registry, const std::filesystem::path& executable)
    : registry_(std::move(registry)), storeName_(storeNameFor(executable)) {
  auto key = registry_->createKey(kCurrentUser, storeKeyPathFor(executable));
  if (key.ok()) {
    storeKey_ = key.value;
  } else {
    // Kept instead of thrown: the object stays usable, and later calls look at this status.
    openFailure_ = key.status;
  }
}

IniFile::~IniFile() {
  if (storeKey_) registry_->closeKey(*storeKey_);
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& ident,
                                  std::int32_t defaultValue) {
  if (!storeKey_) {
    throwIfDamaged(openFailure_);
    return defaultValue;
  }
  auto key = registry_->openKey(*storeKey_, {section});
  throwIfDamaged(key.status);
  if (!key.ok()) return defaultValue;
  std::string text;
  {
    // The inner scope closes the section before parsing, and also when readRegistryString throws.
    OpenKey sectionKey(*registry_, key.value);
    text = readRegistryString(*registry_, sectionKey.get(), ident);
  }
  return parseInteger(text).value_or(defaultValue);
}

void IniFile::WriteInteger(const std::string& section, const std::string& ident, std::int32_t value) {
  if (!storeKey_) {
    throwIfDamaged(openFailure_);
    throw SettingsError("Failed to create key " + section);
  }
  // Created rather than opened, since the first write to a section finds no key for it.
  auto key = registry_->createKey(*storeKey_, {section});
  throwIfDamaged(key.status);
  if (!key.ok()) throw SettingsError("Failed to create key " + section);
  OpenKey sectionKey(*registry_, key.value);
  const auto status = registry_->setString(sectionKey.get(), ident, std::to_string(value));
  throwIfDamaged(status);
  if (!status.ok()) throw SettingsError("Failed to set data for '" + ident + "'");
}

std::unique_ptr<IniFile> openIniFile(const std::filesystem::path& executable) {
  return std::make_unique<IniFile>(makeUserRegistry(), executable);
}

}  // namespace settings
