#include "DataModel/VersionComparators.h"

#include "Marlolib/Marlolib/StartupGlobals.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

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

// The answer of the ASCII walk when it met a unit outside ASCII.
constexpr int kNotAscii = 2;

// A run of ASCII digits compared by value, as numberValue would: leading zeros do
// not count, and values beyond the signed 64-bit range count as that range's end.
int compareDigitRuns(const char16_t *x, qsizetype lx, const char16_t *y, qsizetype ly)
{
    while (lx > 0 && *x == u'0') ++x, --lx;
    while (ly > 0 && *y == u'0') ++y, --ly;
    if (lx > 18 || ly > 18) {
        const qint64 vx = numberValue(QStringView(x, lx));
        const qint64 vy = numberValue(QStringView(y, ly));
        return vx == vy ? 0 : vx < vy ? -1 : 1;
    }
    if (lx != ly) return lx < ly ? -1 : 1;
    for (qsizetype k = 0; k < lx; ++k)
        if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    return 0;
}

// The part walk of comparePartsOf over ASCII texts, both starting at `at`;
// kNotAscii as soon as either text shows a unit outside ASCII.
int comparePartsAscii(const char16_t *a, qsizetype na, const char16_t *b, qsizetype nb, qsizetype at)
{
    const CT *table = kAscii.table;
    qsizetype x = at, y = at;
    for (;;) {
        if (x >= na || y >= nb) {
            if (x >= na && y >= nb) return 0;
            if (x < na) return a[x] >= 0x80 ? kNotAscii : table[a[x]] == QZSUStandardVersionComparator::kStringType ? -1 : 1;
            return b[y] >= 0x80 ? kNotAscii : table[b[y]] == QZSUStandardVersionComparator::kStringType ? 1 : -1;
        }
        const char16_t ca = a[x], cb = b[y];
        if (ca >= 0x80 || cb >= 0x80) return kNotAscii;
        const CT ta = table[ca], tb = table[cb];
        if (ta != tb) {
            if (ta == QZSUStandardVersionComparator::kStringType) return -1;
            if (tb == QZSUStandardVersionComparator::kStringType) return 1;
            return ta == QZSUStandardVersionComparator::kNumberType ? 1 : -1;
        }
        if (ta == QZSUStandardVersionComparator::kSeparatorType) {
            ++x, ++y;
            continue;
        }
        qsizetype ex = x + 1, ey = y + 1;
        while (ex < na && a[ex] < 0x80 && table[a[ex]] == ta) ++ex;
        while (ey < nb && b[ey] < 0x80 && table[b[ey]] == ta) ++ey;
        // A unit outside ASCII right after a run might belong to it.
        if ((ex < na && a[ex] >= 0x80) || (ey < nb && b[ey] >= 0x80)) return kNotAscii;
        int c;
        if (ta == QZSUStandardVersionComparator::kNumberType) {
            c = compareDigitRuns(a + x, ex - x, b + y, ey - y);
        } else {
            const qsizetype lx = ex - x, ly = ey - y, common = std::min(lx, ly);
            c = 0;
            for (qsizetype k = 0; k < common && c == 0; ++k)
                if (a[x + k] != b[y + k]) c = a[x + k] < b[y + k] ? -1 : 1;
            if (c == 0 && lx != ly) c = lx < ly ? -1 : 1;
        }
        if (c != 0) return c;
        x = ex, y = ey;
    }
}

// One pass: the first unit where the texts differ settles equality and the ".0"
// and ".0.0" suffix rules; the part walk then starts at the beginning of the part
// holding that unit, since every part before it is the same in both texts.
int standardCompareViews(QStringView a, QStringView b)
{
    // Only one side can lose its "v": the other must not start with one.
    if (hasVPrefix(a, b)) a = a.mid(1);
    else if (hasVPrefix(b, a)) b = b.mid(1);
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    const qsizetype na = a.size(), nb = b.size();
    const qsizetype common = std::min(na, nb);
    qsizetype i = 0;
    // Four units at a time, then one by one.
    for (; i + 4 <= common; i += 4) {
        quint64 x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        if (x != y) break;
    }
    while (i < common && pa[i] == pb[i]) ++i;
    if (i == common) {
        if (na == nb) return 0;
        // One text is the other followed by ".0" or ".0.0".
        const char16_t *tail = na < nb ? pb + na : pa + nb;
        const qsizetype extra = na < nb ? nb - na : na - nb;
        if ((extra == 2 || extra == 4) && tail[0] == u'.' && tail[1] == u'0'
            && (extra == 2 || (tail[2] == u'.' && tail[3] == u'0')))
            return 0;
    }
    const bool missingA = na == 0 || (na == 1 && pa[0] == u'?');
    const bool missingB = nb == 0 || (nb == 1 && pb[0] == u'?');
    if (missingA && !missingB) return -1;
    if (missingB && !missingA) return 1;

    qsizetype at = i;
    if (at > 0) {
        const CT type = classOf(QChar(pa[at - 1]));
        if (type != QZSUStandardVersionComparator::kSeparatorType)
            while (at > 0 && classOf(QChar(pa[at - 1])) == type) --at;
    }
    const int fast = comparePartsAscii(pa, na, pb, nb, at);
    if (fast != kNotAscii) return fast;
    return comparePartsOf(a.mid(at), b.mid(at));
}

// A version with a trailing lower-case letter read as one more numeric part
// ("1.0b" as "1.0.2"); short texts are rewritten on the stack.
class LetterAsPart {
public:
    explicit LetterAsPart(const QString &s) : m_view(s)
    {
        if (s.isEmpty()) return;
        const char16_t last = s.back().unicode();
        if (last < 'a' || last > 'z') return;
        const qsizetype keep = s.size() - 1;
        const int number = last - 'a' + 1;
        if (keep + 3 > qsizetype(std::size(m_buffer))) {
            m_long = s.left(keep) + QLatin1Char('.') + QString::number(number);
            m_view = m_long;
            return;
        }
        std::copy_n(s.utf16(), keep, m_buffer);
        qsizetype n = keep;
        m_buffer[n++] = u'.';
        if (number >= 10) m_buffer[n++] = char16_t(u'0' + number / 10);
        m_buffer[n++] = char16_t(u'0' + number % 10);
        m_view = QStringView(m_buffer, n);
    }
    LetterAsPart(const LetterAsPart &) = delete;
    LetterAsPart &operator=(const LetterAsPart &) = delete;
    QStringView view() const { return m_view; }

private:
    char16_t m_buffer[64];
    QString m_long;
    QStringView m_view;
};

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
    // Most versions end in a digit: nothing to rewrite.
    const auto endsInLetter = [](const QString &s) { return !s.isEmpty() && s.back() >= u'a' && s.back() <= u'z'; };
    if (!endsInLetter(versionA) && !endsInLetter(versionB)) return standardCompareViews(versionA, versionB);
    const LetterAsPart a(versionA);
    const LetterAsPart b(versionB);
    return standardCompareViews(a.view(), b.view());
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
