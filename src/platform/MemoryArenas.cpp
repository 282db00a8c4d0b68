#include "platform/MemoryArenas.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void limitMemoryArenas() {
#if defined(__GLIBC__)
  // Two rather than one: a thread that finds one arena busy takes the other instead of waiting, so the
  // audio threads do not queue behind the window while it draws.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace platform
