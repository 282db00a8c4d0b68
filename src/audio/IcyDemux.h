#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace audio {

// Splits an ICY body into audio bytes and metadata blocks: after every `metaint` audio bytes comes
// one length byte L and L × 16 bytes of metadata text padded with NULs. A pure state machine fed
// by the transport; it never reads a socket and keeps at most two blocks (4080 bytes each): the one
// being read and the last one passed on.
class IcyDemux {
 public:
  // Receives the pieces in stream order; on the feeding thread.
  class Sink {
   public:
    virtual ~Sink() = default;
    // Returns false to stop: feed() then returns false at once.
    virtual bool audio(const std::uint8_t* data, std::size_t size) = 0;
    // A non-empty block's text up to its first NUL, when it differs from the last one passed on.
    virtual void metadata(const std::string& text) = 0;
  };

  // Above this an announced interval is taken as bogus (servers use 8192..65536).
  static constexpr std::uint32_t kMaxMetaint = 1024 * 1024;

  // The interval of an "icy-metaint" value; nullopt when it is not a plain decimal number in
  // 1..kMaxMetaint, and the body is then treated as carrying no metadata.
  static std::optional<std::uint32_t> parseMetaint(std::string_view value);

  // 0: no metadata, every byte is audio.
  explicit IcyDemux(std::uint32_t metaint);

  bool feed(const std::uint8_t* data, std::size_t size, Sink& sink);

 private:
  enum class State { Audio, Length, Meta };
  std::uint32_t metaint_;
  State state_ = State::Audio;
  std::size_t left_;  // bytes left in the current audio run or metadata block
  std::string meta_;
  std::string last_;
};

}  // namespace audio
