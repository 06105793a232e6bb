/*
 * Reads and changes the flag word inside the stored Finder information, working on a full 32-byte
 * copy.
 */
#include "Platform/FinderInfo.h"

#include "Platform/ExtendedAttributes.h"

#include <QByteArray>
#include <QtEndian>

namespace Platform {

namespace {

const QString kFinderInfoAttribute = QStringLiteral("com.apple.FinderInfo");
constexpr int kFinderInfoSize = 32;
constexpr int kFlagsOffset = 8;

bool readInfo(const QString &path, QByteArray *info, int *errorNumber)
{
    *info = QByteArray(kFinderInfoSize, '\0');
    QByteArray stored;
    int error = 0;
    if (ExtendedAttributes::read(path, kFinderInfoAttribute, &stored, &error)) {
        // A shorter stored value keeps zeros behind it and a longer one is cut, so callers can
        // rely on 32 bytes, flag word included.
        info->replace(0, qMin<qsizetype>(stored.size(), kFinderInfoSize), stored.left(kFinderInfoSize));
        return true;
    }
    if (errorNumber) *errorNumber = error;
    // A missing attribute counts as 32 zero bytes, so a first flag can be set.
    return error == ExtendedAttributes::kAttributeNotFound;
}

} // namespace

bool finderFlags(const QString &path, quint16 *flags, int *errorNumber)
{
    QByteArray info;
    if (!readInfo(path, &info, errorNumber)) return false;
    if (flags) *flags = qFromBigEndian<quint16>(info.constData() + kFlagsOffset);
    return true;
}

bool changeFinderFlags(const QString &path, quint16 set, quint16 clear, int *errorNumber)
{
    if (errorNumber) *errorNumber = 0;
    QByteArray info;
    if (!readInfo(path, &info, errorNumber)) return false;
    auto *bytes = reinterpret_cast<uchar *>(info.data() + kFlagsOffset);
    const quint16 before = qFromBigEndian<quint16>(bytes);
    // Clearing comes first, so a bit in both masks ends up set; 0x0400 with set 0x4000 and clear
    // 0x0400 gives 0x4000.
    const quint16 after = quint16((before & ~clear) | set);
    if (after == before) return true;
    qToBigEndian<quint16>(after, bytes);
    return ExtendedAttributes::write(path, kFinderInfoAttribute, info, errorNumber);
}

} // namespace Platform
