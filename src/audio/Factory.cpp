#include <cstdlib>
#include <string>

#include "audio/Library.h"

namespace audio {

std::unique_ptr<playback::AudioLibrary> createLibrary() {
  std::uint32_t version = kLibraryVersion;
#ifdef RADIO_AUDIO_TEST_HOOKS
  // Lets an end-to-end test show the program's answer to a library of another version.
  if (const char* fake = std::getenv("RADIO_AUDIO_FAKE_VERSION"); fake && *fake) {
    version = static_cast<std::uint32_t>(std::strtoul(fake, nullptr, 16));
  }
#endif
  return std::make_unique<Library>(version);
}

}  // namespace audio
