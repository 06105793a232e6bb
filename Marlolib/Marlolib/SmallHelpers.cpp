/*
 * Makes temporary folders and free file paths with the help of uniqueFile, and scales random() to
 * integer ranges; the generator's state is shared by the whole process.
 */
#include "Marlolib/Marlolib/SmallHelpers.h"

#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace marlo {

QString makeTempDirectory(bool withReplacementFolder)
{
    if (withReplacementFolder) return Platform::Volumes::itemReplacementDirectory(Platform::homeDirectory());
    const QString path = uniqueFile(Platform::temporaryDirectory() + QLatin1Char('/')
                                    + Platform::ProcessInfo::processInfo()->globallyUniqueString());
    QDir().mkpath(path);
    return path;
}

QString makeTempFilepath(const QString &extension)
{
    const QString dir = makeTempDirectory(true);
    if (dir.isNull()) return {};
    return uniqueFile(dir + QStringLiteral("/1.") + extension);
}

void seedRandomGenerator(unsigned int seed) { ::srandom(seed); }

int generateRandomIntBetween(int low, int high)
{
    const long long d = (long long)high - low;
    // The span counts both ends and keeps its sign: 3 to 5 gives 3, and 5 to 3 gives -3.
    const long long span = d >= 0 ? d + 1 : d - 1;
    const long r = ::random();
    long long v = (long long)(double(r) / 2147483647.0 * double(span));
    // The largest random() value scales to exactly span, one step past high, so it wraps to low.
    if (v == span) v = 0;
    return int(low + v);
}

} // namespace marlo
