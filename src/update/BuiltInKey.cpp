#include "update/Updater.h"

namespace update {

// RADIO_UPDATE_PUBLIC_KEY comes from the build (src/update/CMakeLists.txt).
const char* builtInPublicKey() { return RADIO_UPDATE_PUBLIC_KEY; }

}  // namespace update
