#include "Installation/PrivilegedTools/ConnectionLimits.h"

#include <QByteArray>

#include <algorithm>

namespace ConnectionLimits {

int perUser(int allowedUsers, long long openFileLimit)
{
    const long long forConnections = openFileLimit / 2 / kDescriptorsPerConnection;
    const long long share = forConnections / std::max(1, allowedUsers);
    return int(std::clamp<long long>(share, 1, kPerUser));
}

std::chrono::milliseconds requestWaitLimit()
{
    const QByteArray text = qgetenv("VELKORA_REQUEST_WAIT_LIMIT");
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Only ever shorter.
    if (!ok || !(seconds >= 0) || seconds * 1000 >= double(kRequestWaitLimit.count())) return kRequestWaitLimit;
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace ConnectionLimits
