/*
 * Separates metadata from audio in a body that arrives in pieces of arbitrary size. feed() passes
 * audio on straight from the caller's buffer and gathers metadata until its block is whole; state_
 * and left_ carry the position from one call to the next, so a piece may end anywhere, even right
 * after a length byte.
 */
#include "audio/IcyDemux.h"

#include <algorithm>
#include <charconv>

namespace audio {

std::optional<std::uint32_t> IcyDemux::parseMetaint(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Ten characters cannot overflow 64 bits. Leading zeros pass: "0000016000" gives 16000.
  if (value.empty() || value.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The number must fill the whole value: "16000;x" stops at the semicolon and is refused.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (n == 0 || n > kMaxMetaint) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

IcyDemux::IcyDemux(std::uint32_t metaint) : metaint_(metaint), left_(metaint) {}

bool IcyDemux::feed(const std::uint8_t* data, std::size_t size, Sink& sink) {
  if (metaint_ == 0) return size == 0 || sink.audio(data, size);
  while (size > 0) {
    switch (state_) {
      case State::Audio: {
        const std::size_t n = std::min(size, left_);
        if (!sink.audio(data, n)) return false;
        data += n;
        size -= n;
        left_ -= n;
        if (left_ == 0) state_ = State::Length;
        break;
      }
      case State::Length:
        // A length byte of 3 announces 48 bytes. Zero means no block: audio resumes at once and
        // last_ stays as it is.
        left_ = std::size_t{*data} * 16;
        ++data;
        --size;
        meta_.clear();
        if (left_ == 0) {
          state_ = State::Audio;
          left_ = metaint_;
        } else {
          state_ = State::Meta;
        }
        break;
      case State::Meta: {
        const std::size_t n = std::min(size, left_);
        meta_.append(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        left_ -= n;
        if (left_ == 0) {
          const auto nul = meta_.find('\0');
          if (nul != std::string::npos) meta_.resize(nul);
          // Some servers repeat the current title in every block: only a change is news.
          if (!meta_.empty() && meta_ != last_) {
            last_ = meta_;
            sink.metadata(meta_);
          }
          state_ = State::Audio;
          left_ = metaint_;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace audio
