/*
 * Reads the resident size from statm before and after malloc_trim and reports the difference.
 */
#include "Platform/MemoryPressure.h"

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace Platform {

long long residentMemoryBytes()
{
    // The second field of statm: resident pages.
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
    std::fclose(statm);
    // statm counts pages: 2560 pages of 4096 bytes give 10485760.
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

long long relieveMemoryPressure()
{
#if defined(__GLIBC__)
    const long long before = residentMemoryBytes();
    malloc_trim(0);
    const long long after = residentMemoryBytes();
    // Other threads may allocate between the two readings; growth is reported as 0.
    return before > after ? before - after : 0;
#else
    return 0;
#endif
}

} // namespace Platform
