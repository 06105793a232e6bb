#include "DataModel/VersionComparators.h"

#include "Marlolib/Marlolib/StartupGlobals.h"

#include <climits>

using namespace marlo;

namespace {

using CT = QZSUStandardVersionComparator::CharacterType;

CT classifyUnicode(QChar c)
{
    if (c.isDigit()) return QZSUStandardVersionComparator::kNumberType;
    if (c.isSpace()) return QZSUStandardVersionComparator::kSeparatorType;   // white space and line breaks
    if (c.isPunct()) return QZSUStandardVersionComparator::kSeparatorType;
    return QZSUStandardVersionComparator::kStringType;
}

// The classes of the ASCII characters, computed once with the same rules.
struct AsciiClasses {
    CT table[128];
    AsciiClasses()
    {
        for (int i = 0; i < 128; ++i) table[i] = classifyUnicode(QChar(char16_t(i)));
    }
};

const AsciiClasses kAscii;

inline CT classOf(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) return kAscii.table[u];
    if (c.isDigit()) return QZSUStandardVersionComparator::kNumberType;
    if (c.isSpace()) return QZSUStandardVersionComparator::kSeparatorType;   // white space and line breaks
    if (c.isPunct()) return QZSUStandardVersionComparator::kSeparatorType;
    return QZSUStandardVersionComparator::kStringType;
}

struct Part {
    qsizetype start;
    qsizetype length;
    CT type;
};

// Walks the parts of a version: runs of digits, runs of text, and each separator alone.
class PartReader {
public:
    explicit PartReader(QStringView s) : m_s(s) {}
    bool next(Part &part)
    {
        const qsizetype n = m_s.size();
        if (m_pos >= n) return false;
        part.start = m_pos;
        part.type = classOf(m_s[m_pos++]);
        if (part.type != QZSUStandardVersionComparator::kSeparatorType)
            while (m_pos < n && classOf(m_s[m_pos]) == part.type) ++m_pos;
        part.length = m_pos - part.start;
        return true;
    }

private:
    QStringView m_s;
    qsizetype m_pos = 0;
};

// The value of a run of digits as a signed 64-bit number: leading zeros do not
// count, a value beyond the range is the largest value, and reading stops at the
// first digit that is not ASCII (a run of only such digits is 0).
qint64 numberValue(QStringView s)
{
    qint64 v = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < '0' || u > '9') break;
        const int d = u - '0';
        if (v > (LLONG_MAX - d) / 10) return LLONG_MAX;
        v = v * 10 + d;
    }
    return v;
}

int comparePartsOf(QStringView a, QStringView b)
{
    PartReader ra(a);
    PartReader rb(b);
    Part x{}, y{};
    for (;;) {
        const bool hasA = ra.next(x);
        const bool hasB = rb.next(y);
        // Equal so far: the longer version's next part decides (text: older).
        if (!hasA && !hasB) return 0;
        if (!hasB) return x.type == QZSUStandardVersionComparator::kStringType ? -1 : 1;
        if (!hasA) return y.type == QZSUStandardVersionComparator::kStringType ? 1 : -1;
        if (x.type != y.type) {
            if (x.type == QZSUStandardVersionComparator::kStringType) return -1;
            if (y.type == QZSUStandardVersionComparator::kStringType) return 1;
            return x.type == QZSUStandardVersionComparator::kNumberType ? 1 : -1;
        }
        if (x.type == QZSUStandardVersionComparator::kStringType) {
            const int c = a.mid(x.start, x.length).compare(b.mid(y.start, y.length), Qt::CaseSensitive);
            if (c != 0) return c < 0 ? -1 : 1;
        } else if (x.type == QZSUStandardVersionComparator::kNumberType) {
            const qint64 vx = numberValue(a.mid(x.start, x.length));
            const qint64 vy = numberValue(b.mid(y.start, y.length));
            if (vx != vy) return vx < vy ? -1 : 1;
        }
    }
}

bool hasVPrefix(QStringView s, QStringView other)
{
    return s.size() >= 3 && s[0] == QLatin1Char('v') && s[1] >= QLatin1Char('0') && s[1] <= QLatin1Char('9')
           && !other.startsWith(QLatin1Char('v'));
}

// a followed by the suffix equals b exactly.
bool equalsWithSuffix(QStringView a, QStringView b, QLatin1StringView suffix)
{
    return b.size() == a.size() + suffix.size() && b.startsWith(a) && b.endsWith(suffix);
}

int standardCompareViews(QStringView a, QStringView b)
{
    // Identical texts are equal under every rule below (both keep or both lose a "v").
    if (a.size() == b.size() && a == b) return 0;
    if (hasVPrefix(a, b)) a = a.mid(1);
    if (hasVPrefix(b, a)) b = b.mid(1);
    const QLatin1StringView z1(".0");
    const QLatin1StringView z2(".0.0");
    if (equalsWithSuffix(a, b, z1) || equalsWithSuffix(b, a, z1) || equalsWithSuffix(a, b, z2)
        || equalsWithSuffix(b, a, z2))
        return 0;
    const bool missingA = QZSUStandardVersionComparator::isMissingVersion(a);
    const bool missingB = QZSUStandardVersionComparator::isMissingVersion(b);
    if (missingA && !missingB) return -1;
    if (missingB && !missingA) return 1;
    return comparePartsOf(a, b);
}

QString withLetterAsPart(const QString &s)
{
    if (s.isEmpty()) return s;
    const char16_t last = s.back().unicode();
    if (last < 'a' || last > 'z') return s;
    return s.left(s.size() - 1) + QLatin1Char('.') + QString::number(last - 'a' + 1);
}

} // namespace

bool QZSUStandardVersionComparator::isMissingVersion(QStringView version)
{
    return version.isEmpty() || (version.size() == 1 && version[0] == QLatin1Char('?'));
}

QZSUStandardVersionComparator *QZSUStandardVersionComparator::defaultComparator()
{
    static QZSUStandardVersionComparator instance;
    return &instance;
}

QZSUSpecialVersionComparator *QZSUSpecialVersionComparator::defaultComparator()
{
    static QZSUSpecialVersionComparator instance;
    return &instance;
}

QZSUOSVersionComparator *QZSUOSVersionComparator::defaultComparator()
{
    static QZSUOSVersionComparator instance;
    return &instance;
}

int QZSUStandardVersionComparator::typeOfCharacter(const QString &character) const
{
    if (character == QLatin1String(".")) return kSeparatorType;
    if (character.isEmpty()) return kStringType;
    return classOf(character.front());
}

QStringList QZSUStandardVersionComparator::splitVersionString(const QString &version) const
{
    QStringList out;
    PartReader reader(version);
    Part part{};
    while (reader.next(part)) out << version.mid(part.start, part.length);
    return out;
}

int QZSUStandardVersionComparator::_compareVersion(const QString &versionA, const QString &versionB) const
{
    return comparePartsOf(versionA, versionB);
}

int QZSUStandardVersionComparator::standardCompare(QString a, QString b) const
{
    return standardCompareViews(a, b);
}

int QZSUStandardVersionComparator::compareVersion(const QString &versionA, const QString &versionB) const
{
    return standardCompareViews(versionA, versionB);
}

int QZSUStandardVersionComparator::compareVersionWithLetterSuffix(const QString &versionA, const QString &versionB) const
{
    return standardCompareViews(withLetterAsPart(versionA), withLetterAsPart(versionB));
}

bool QZSUStandardVersionComparator::isVersionNewerThan(const QString &version, const QString &otherVersion)
{
    return defaultComparator()->compareVersion(version, otherVersion) == 1;
}

bool QZSUStandardVersionComparator::isVersionOlderThan(const QString &version, const QString &otherVersion)
{
    return defaultComparator()->compareVersion(version, otherVersion) == -1;
}

int QZSUSpecialVersionComparator::compareVersion(const QString &versionA, const QString &versionB) const
{
    return compareVersionWithLetterSuffix(versionA, versionB);
}

QString QZSUOSVersionComparator::normalizeSystemVersionToNewNotation(const QString &version)
{
    if (version.isNull()) return version;
    QString out = version;
    static const char *const oldNames[] = {"10.16", "10.17", "10.18", "10.19", "10.20", "10.21"};
    static const char *const newNames[] = {"11", "12", "13", "14", "15", "16"};
    for (int i = 0; i < 6; ++i) {
        const QLatin1StringView from(oldNames[i]);
        if (out.startsWith(from)) out.replace(from, QLatin1StringView(newNames[i]));
    }
    if (!out.contains(QLatin1Char('.'))) out += QLatin1String(".0");
    return out;
}

int QZSUOSVersionComparator::compareVersion(const QString &versionA, const QString &versionB) const
{
    return standardCompare(normalizeSystemVersionToNewNotation(versionA), normalizeSystemVersionToNewNotation(versionB));
}

bool QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(const QString &version)
{
    if (version.isEmpty() || !version.startsWith(QLatin1Char('1'))) return false;
    return defaultComparator()->compareVersion(ourOSVersionWith11String, version) == -1;
}
