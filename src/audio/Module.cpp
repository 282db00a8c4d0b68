// The entry point of the audio library built as a module of its own, which the program loads at run
// time (app/AudioModule.h) and to which it hands its start-up tracer. The caller owns the object and
// deletes it through its virtual destructor. The name carries the interface's revision: a module of
// another revision is refused by name instead of called through the wrong table.
#include "audio/Library.h"
#include "platform/ModuleExport.h"
#include "platform/StartTrace.h"

extern "C" RADIO_MODULE_EXPORT playback::AudioLibrary* lumofm_audio_library_2(
    platform::TracePointFunction tracePoint) {
  platform::forwardTracePoints(tracePoint);
  // Nothing unwinds through a C entry: a library that cannot be made (no thread for its tasks) is
  // none, which the program reports as a failed load.
  try {
    return audio::createLibrary().release();
  } catch (...) {
    return nullptr;
  }
}
