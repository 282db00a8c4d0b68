#pragma once

namespace platform {

// Keeps the C library's allocator to a few memory arenas for the whole process. Call first in main,
// before any thread starts.
//
// glibc gives threads arenas of their own, up to eight per core. Every connection starts new threads
// (the attempt, the download, the decoder) that pick up whichever arena is free, so over an hour of
// reconnections each of them ends up holding its own freed but resident pages. The threads here
// allocate little and rarely at once, so sharing costs nothing measurable. Elsewhere a no-op.
void limitMemoryArenas();

}  // namespace platform
