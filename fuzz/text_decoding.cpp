// Feeds arbitrary answers to the decoding of HTTP text bodies: the first line of the input is the
// Content-Type value, the rest the body. Whatever the charset named, the result must be valid UTF-8;
// a body that is already UTF-8 and read as UTF-8 must come out unchanged, and ISO-8859-1 gives one
// character per byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/TextDecoding.h"
#include "platform/Text8Bit.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view contentType = input.substr(0, newline == std::string_view::npos ? 0 : newline);
  const std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const std::string charset = net::textCharsetFor(contentType);
  if (charset.empty()) __builtin_trap();
  for (char c : net::charsetOf(contentType)) {
    if (c >= 'A' && c <= 'Z') __builtin_trap();
  }
  const auto text = net::decodeToUtf8(body, charset);
  if (!text) return 0;
  if (!platform::isValidUtf8(*text)) __builtin_trap();
  if ((charset == "utf-8" || charset == "utf8") && platform::isValidUtf8(body) && *text != body)
    __builtin_trap();
  if (charset == "iso-8859-1" && characters(*text) != body.size()) __builtin_trap();
  return 0;
}
