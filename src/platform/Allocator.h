#pragma once

namespace platform {

// Sets the C library's allocator up for a process that runs all day and reconnects often: a few memory
// arenas for the whole process, and large blocks always taken from and given back to the system. Call
// first in main, before any thread starts.
//
// glibc gives threads arenas of their own, up to eight per core. Every connection starts new threads
// (the attempt, the download, the decoder) that pick up whichever arena is free, so over an hour of
// reconnections each of them ends up holding its own freed but resident pages. The threads here
// allocate little and rarely at once, so sharing costs nothing measurable. Elsewhere a no-op.
void setUpAllocator();

}  // namespace platform
