// Feeds arbitrary bytes through the ICY demux twice: in one piece, and in pieces whose sizes the
// input chooses. The transport splits a body wherever the network did, so both must give the same
// audio bytes and the same titles at the same places; and neither may crash, invent bytes or pass
// the same metadata block on twice in a row.
// Input: byte 0 the interval (its value mod 64, 0 = none); byte 1 the number N of piece sizes (mod 8);
// N bytes of piece sizes (each mod 64, plus 1), used in turn; the rest is the body. With no piece
// sizes the body is fed one byte at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/IcyDemux.h"

#ifndef RADIO_FUZZ_ENTRY
#define RADIO_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace {

// What the demux passed on: the audio bytes, and each title with the audio byte count before it.
struct Record : audio::IcyDemux::Sink {
  std::string audioBytes;
  std::vector<std::pair<std::size_t, std::string>> titles;
  bool audio(const std::uint8_t* data, std::size_t size) override {
    audioBytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void metadata(const std::string& text) override {
    if (text.empty() || text.size() > 255 * 16 || text.find('\0') != std::string::npos) __builtin_trap();
    if (!titles.empty() && text == titles.back().second) __builtin_trap();  // only a change is passed on
    titles.emplace_back(audioBytes.size(), text);
  }
};

}  // namespace

extern "C" int RADIO_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t metaint = data[0] % 64;
  const std::size_t pieceCount = data[1] % 8;
  if (size < 2 + pieceCount) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < pieceCount; ++i) pieces.push_back(data[2 + i] % 64 + 1);
  if (pieces.empty()) pieces.push_back(1);
  data += 2 + pieceCount;
  size -= 2 + pieceCount;

  audio::IcyDemux whole(metaint);
  Record once;
  if (!whole.feed(data, size, once)) __builtin_trap();

  audio::IcyDemux split(metaint);
  Record inPieces;
  for (std::size_t at = 0, next = 0; at < size; next = (next + 1) % pieces.size()) {
    const std::size_t n = size - at < pieces[next] ? size - at : pieces[next];
    if (!split.feed(data + at, n, inPieces)) __builtin_trap();
    at += n;
  }

  if (inPieces.audioBytes != once.audioBytes || inPieces.titles != once.titles) __builtin_trap();
  std::size_t titleBytes = 0;
  for (const auto& title : once.titles) titleBytes += title.second.size();
  if (once.audioBytes.size() + titleBytes > size) __builtin_trap();
  if (metaint == 0 && once.audioBytes != std::string(reinterpret_cast<const char*>(data), size))
    __builtin_trap();
  return 0;
}
