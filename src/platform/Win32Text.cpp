/*
 * Converts between UTF-8, UTF-16 and Windows code pages, and puts system error codes into words.
 * Each conversion asks the system twice: first without a buffer, to learn the length, then to fill
 * a string of that length. Code page text and error messages both pass through UTF-16 and leave by
 * way of narrow().
 */
#include "platform/Win32Text.h"

#include <windows.h>

namespace platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The system call rejects a length of 0 as an error, so empty text is answered before it.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
  return utf8;
}

std::string codePageToUtf8(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), n);
  return narrow(wide);
}

std::string errorText(unsigned long code) {
  // The log and the tests read English whatever the user's language; a system without the English
  // table answers ERROR_RESOURCE_LANG_NOT_FOUND, and then the number stands in.
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in `text`, hence the
  // cast. IGNORE_INSERTS leaves placeholders such as %1 in place, as no arguments are passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer line.
  while (!words.empty() &&
         (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  if (words.empty()) return "error " + std::to_string(code);
  return narrow(words);
}

// Call it right after the failed call, on the same thread: another system call may overwrite the
// code.
std::string lastErrorText() { return errorText(::GetLastError()); }

}  // namespace platform::win32
