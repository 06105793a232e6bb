/*
 * Splits half the descriptor limit evenly among the users and reads the request wait limit from
 * the environment.
 */
#include "Installation/PrivilegedTools/ConnectionLimits.h"

#include "Platform/Clock.h"

#include <algorithm>

namespace ConnectionLimits {

int perUser(int allowedUsers, long long openFileLimit)
{
    const long long forConnections = openFileLimit / 2 / kDescriptorsPerConnection;
    // With 256 descriptors and 8 users, 32 / 8 gives 4.
    const long long share = forConnections / std::max(1, allowedUsers);
    return int(std::clamp<long long>(share, 1, kPerUser));
}

std::chrono::milliseconds requestWaitLimit()
{
    return Platform::Clock::shorterLimitFromEnvironment("VELKORA_REQUEST_WAIT_LIMIT", kRequestWaitLimit);
}

} // namespace ConnectionLimits
