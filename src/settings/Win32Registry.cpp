/*
 * Carries out the registry operations through the wide-character Win32 calls. Names are converted
 * to UTF-16 first, and a name that is not UTF-8 ends the operation before the API is reached. The
 * API's error code then becomes a RegStatus in fromError, which is returned as it is or wrapped in
 * a RegResult. A key obtained from createKey or openKey stays open until it is passed to closeKey.
 */
#include "settings/Win32Registry.h"

#include <windows.h>

#include <string>

#include "settings/Utf16.h"

namespace settings {

namespace {

// kCurrentUser is a marker and has to be swapped for the predefined root; any other handle is the
// integer form of an HKEY, as toHandle made it.
HKEY toHkey(KeyHandle key) {
  return key == kCurrentUser ? HKEY_CURRENT_USER : reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key));
}

KeyHandle toHandle(HKEY key) { return static_cast<KeyHandle>(reinterpret_cast<std::uintptr_t>(key)); }

// UTF-8 to UTF-16; false for text that is not UTF-8.
bool widen(std::string_view text, std::wstring& out) {
  out.clear();
  // MultiByteToWideChar reports a length of 0 as an error, yet an empty name is legitimate: it
  // means the key's default value.
  if (text.empty()) return true;
  // The first call just measures. As the length is passed explicitly, `n` counts no closing NUL.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                             out.data(), n) == n;
}

// The levels joined by backslashes, as the registry API takes a subkey.
bool widenPath(const KeyPath& path, std::wstring& out) {
  out.clear();
  for (const auto& level : path) {
    std::wstring part;
    // An empty level would put two backslashes in a row or one at an end, so it fails the whole
    // path. A path with no levels is fine and gives an empty subkey.
    if (level.empty() || !widen(level, part)) return false;
    if (!out.empty()) out.push_back(L'\\');
    out += part;
  }
  return true;
}

// Callers can tell a missing item and a denied access from other failures by the code; error 5
// from RegOpenKeyExW becomes kAccessDenied with the text "RegOpenKeyExW failed with code 5".
RegStatus fromError(LONG error, const char* what) {
  if (error == ERROR_SUCCESS) return RegStatus::success();
  const RegCode code = error == ERROR_FILE_NOT_FOUND  ? RegCode::kNotFound
                       : error == ERROR_ACCESS_DENIED ? RegCode::kAccessDenied
                                                      : RegCode::kFailed;
  return RegStatus::failure(code, std::string(what) + " failed with code " + std::to_string(error));
}

RegStatus badName() { return RegStatus::failure(RegCode::kFailed, "name is not UTF-8"); }

}  // namespace

RegResult<KeyHandle> Win32Registry::createKey(KeyHandle parent, const KeyPath& subkey) {
  std::wstring path;
  if (!widenPath(subkey, path)) return RegResult<KeyHandle>::failure(badName());
  HKEY key = nullptr;
  // Opens the key if it exists and otherwise creates it with its missing parents; the caller is
  // not told which happened.
  const LONG error = RegCreateKeyExW(toHkey(parent), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return RegResult<KeyHandle>::failure(fromError(error, "RegCreateKeyExW"));
  return RegResult<KeyHandle>::of(toHandle(key));
}

RegResult<KeyHandle> Win32Registry::openKey(KeyHandle parent, const KeyPath& subkey) {
  std::wstring path;
  if (!widenPath(subkey, path)) return RegResult<KeyHandle>::failure(badName());
  HKEY key = nullptr;
  const LONG error = RegOpenKeyExW(toHkey(parent), path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (error != ERROR_SUCCESS) return RegResult<KeyHandle>::failure(fromError(error, "RegOpenKeyExW"));
  return RegResult<KeyHandle>::of(toHandle(key));
}

RegResult<ValueInfo> Win32Registry::queryValue(KeyHandle key, std::string_view name) {
  std::wstring wide;
  if (!widen(name, wide)) return RegResult<ValueInfo>::failure(badName());
  DWORD type = 0;
  DWORD size = 0;
  // With a null data pointer the API reports the type and the size in bytes without copying the
  // value.
  const LONG error = RegQueryValueExW(toHkey(key), wide.c_str(), nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) return RegResult<ValueInfo>::failure(fromError(error, "RegQueryValueExW"));
  return RegResult<ValueInfo>::of({type, size});
}

RegResult<ValueData> Win32Registry::readValue(KeyHandle key, std::string_view name) {
  std::wstring wide;
  if (!widen(name, wide)) return RegResult<ValueData>::failure(badName());
  // The value may grow between sizing and reading (another process writes): size again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    LONG error = RegQueryValueExW(toHkey(key), wide.c_str(), nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS) return RegResult<ValueData>::failure(fromError(error, "RegQueryValueExW"));
    ValueData data{type, std::vector<std::uint8_t>(size)};
    // `size` goes in as the capacity of the buffer and comes back as the bytes stored. The type is
    // fetched again because it may have changed since the sizing call.
    error = RegQueryValueExW(toHkey(key), wide.c_str(), nullptr, &type, data.bytes.data(), &size);
    if (error == ERROR_MORE_DATA) continue;
    if (error != ERROR_SUCCESS) return RegResult<ValueData>::failure(fromError(error, "RegQueryValueExW"));
    data.type = type;
    // The value may also have shrunk in between; the unused tail must not pass for data.
    data.bytes.resize(size);
    return RegResult<ValueData>::of(std::move(data));
  }
  return RegResult<ValueData>::failure(RegStatus::failure(RegCode::kFailed, "value keeps changing size"));
}

RegStatus Win32Registry::setString(KeyHandle key, std::string_view name, std::string_view text) {
  std::wstring wideName;
  if (!widen(name, wideName)) return badName();
  const auto data = toRegistryString(text);
  if (!data) return badName();
  // The size in bytes includes the closing NUL unit that toRegistryString appended, as REG_SZ data
  // requires.
  const LONG error = RegSetValueExW(toHkey(key), wideName.c_str(), 0, REG_SZ, data->data(),
                                    static_cast<DWORD>(data->size()));
  return fromError(error, "RegSetValueExW");
}

RegStatus Win32Registry::deleteValue(KeyHandle key, std::string_view name) {
  std::wstring wide;
  if (!widen(name, wide)) return badName();
  return fromError(RegDeleteValueW(toHkey(key), wide.c_str()), "RegDeleteValueW");
}

void Win32Registry::closeKey(KeyHandle key) {
  // HKEY_CURRENT_USER is predefined and was not opened here, so closing kCurrentUser does nothing.
  if (key != kCurrentUser) RegCloseKey(toHkey(key));
}

}  // namespace settings
