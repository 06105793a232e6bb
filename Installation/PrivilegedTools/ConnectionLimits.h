// What one caller may hold of the privileged helper tool's connections, and for
// how long a connection may wait without a request.
//
// A caller here is a user: the user at the other end of a connection is known
// the moment it is accepted (the socket's peer credentials), before the slower
// look at its process, and one user's processes may act for one another, so a
// count of processes would hold nothing against a user who starts more of them.
// A user who is not allowed at all holds nothing: the tool closes such a
// connection as it accepts it.
//
// Each connection holds, while it waits, two descriptors (its socket and the
// pidfd that holds the caller's process from the accept on), one or two more
// for a moment while the caller is looked at, and one thread. Counted at four
// descriptors each, the connections of all allowed users together take no more
// than half of the descriptors the tool may open (unless that leaves a user
// less than one connection), so the requests being served keep the other half,
// and every allowed user keeps its own share whatever another one holds.
#pragma once

#include <chrono>

namespace ConnectionLimits {

// The connections one allowed user may hold at once. The program holds one for
// each request under way, and makes only a few at a time.
inline constexpr int kPerUser = 8;
// What one connection is counted at, in descriptors.
inline constexpr int kDescriptorsPerConnection = 4;

// The connections each allowed user may hold where the tool may open
// `openFileLimit` descriptors and serves `allowedUsers` users: kPerUser, fewer
// where the users' shares of half the limit are smaller, and at least one.
int perUser(int allowedUsers, long long openFileLimit);

// The time a connection has to deliver a whole request: from the greeting and
// from each reply, for the whole message however it is split. The look at the
// caller before the greeting has the same time. A request being served has no
// such limit.
inline constexpr std::chrono::milliseconds kRequestWaitLimit{10000};
// kRequestWaitLimit, or the shorter time in seconds that VELKORA_REQUEST_WAIT_LIMIT
// gives (only ever shorter).
std::chrono::milliseconds requestWaitLimit();

} // namespace ConnectionLimits
