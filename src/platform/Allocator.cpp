#include "platform/Allocator.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void setUpAllocator() {
#if defined(__GLIBC__)
  // Two rather than one: a thread that finds one arena busy takes the other instead of waiting, so the
  // audio threads do not queue behind the window while it draws.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold for taking blocks straight from the system: by default it rises to the size of
  // the largest such block freed, after which every stream's download buffer (160 KB at 128 kbit/s,
  // 400 KB at 320) comes from the heap and leaves a hole there when freed. With it fixed, those
  // buffers go back to the system when their stream ends.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace platform
