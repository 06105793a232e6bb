// Giving memory the program has freed back to the system.
//
// The allocator keeps what a thread frees for its next allocations: in the main
// heap and in one pool of its own for each thread that allocated at the same
// time as others. After a burst of work on many threads (a scan's prefetch, its
// results, saving the list) most of those pages hold nothing, yet stay resident
// until they are reused. relieveMemoryPressure() hands every free page of every
// pool back (what the Mac's malloc_zone_pressure_relief does for its zones); the
// live allocations stay where they are, so nothing the program holds changes.
#pragma once

namespace Platform {

// Returns the free pages of all the allocator's pools to the system; the number
// of bytes the resident set shrank by (0 where that cannot be told).
long long relieveMemoryPressure();

// The process's resident memory in bytes (0 where it cannot be read).
long long residentMemoryBytes();

} // namespace Platform
