// Feeds arbitrary answers to the playlist reader: first line the Content-Type, the rest the body.
// It must decide and list without crashing and never list more entries than the body has lines.
#include "audio/Playlist.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view type =
      newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);
  const auto kind = audio::Playlist::detect(type, body.substr(0, audio::Playlist::kSniffBytes));
  std::size_t lines = 1;
  for (char c : body) lines += (c == '\n' || c == '\r') ? 1 : 0;
  for (auto k : {kind, audio::Playlist::Kind::Pls, audio::Playlist::Kind::M3u}) {
    const auto entries = audio::Playlist::parse(k, body);
    if (!entries) continue;
    if (entries->size() > lines) __builtin_trap();
    for (const auto& e : *entries) {
      if (e.empty() || e.size() > body.size()) __builtin_trap();
    }
  }
  return 0;
}
