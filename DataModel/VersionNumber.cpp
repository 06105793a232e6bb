/*
 * Holds the texts of one version behind a mutex and answers how two versions relate. Comparisons
 * copy the texts of each side out under that side's own lock and then work on the copies, so two
 * locks are not held together and none is held while comparing. The order of two versions comes
 * from QZSUStandardVersionComparator, whereas the major number check reads the leading integers
 * itself with the helpers below.
 */
#include "DataModel/VersionNumber.h"

#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/Format.h"

#include <climits>

using namespace marlo;

namespace {

// Reads a decimal integer the way the platform does: leading white space and a
// sign allowed, reading stops at the first other character, no digits gives 0.
qint64 leadingInteger(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) negative = s[i++] == QLatin1Char('-');
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < '0' || u > '9') break;
        const int d = u - '0';
        // Tested before multiplying because signed overflow is undefined: 922337203685477580
        // followed by 7 still fits, followed by 8 it ends at LLONG_MAX.
        if (v > (LLONG_MAX - d) / 10) {
            v = LLONG_MAX;
            break;
        }
        v = v * 10 + d;
    }
    // Negating cannot overflow, since v lies between 0 and LLONG_MAX.
    return negative ? -v : v;
}

QStringView firstComponent(const QString &s)
{
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView(s) : QStringView(s).left(dot);
}

// The test is one-sided: mine needs a point and a digit before the first point, theirs only has to
// be non-empty. So "2.0" qualifies against "3", but "3" does not qualify against "2.0".
bool qualifiesForMajor(const QString &mine, const QString &theirs)
{
    if (!mine.contains(QLatin1Char('.')) || theirs.isEmpty()) return false;
    for (QChar c : firstComponent(mine))
        if (c.isDigit()) return true;
    return false;
}

} // namespace

VersionNumber::VersionNumber(const QString &svs, const QString &bv, const QString &distinguishableVersion,
                             const QString &versionTokenForCache)
    : m_svs(svs), m_bv(bv), m_dv(distinguishableVersion), m_ct(versionTokenForCache)
{
}

VersionNumber::VersionNumber(const VersionNumber &other)
{
    // Only the source is locked, once for all four texts; the new object's own mutex can stay free
    // because no other thread knows the object yet.
    const Fields f = other.snapshot();
    m_svs = f.svs;
    m_bv = f.bv;
    m_dv = f.dv;
    m_ct = f.ct;
}

VersionNumber &VersionNumber::operator=(const VersionNumber &other)
{
    if (this == &other) return *this;
    // The source's lock is already released when ours is taken, so a = b and b = a on two threads
    // cannot deadlock.
    const Fields f = other.snapshot();
    QMutexLocker lock(&m_mutex);
    m_svs = f.svs;
    m_bv = f.bv;
    m_dv = f.dv;
    m_ct = f.ct;
    return *this;
}

std::shared_ptr<VersionNumber> VersionNumber::newWithSVS(const QString &svs, const QString &bv)
{
    return std::make_shared<VersionNumber>(svs, bv);
}

std::shared_ptr<VersionNumber> VersionNumber::newWithSVS(const QString &svs, const QString &bv, const QString &dv)
{
    return std::make_shared<VersionNumber>(svs, bv, dv);
}

std::shared_ptr<VersionNumber> VersionNumber::newWithSVS(const QString &svs, const QString &bv, const QString &dv,
                                                         const QString &ct)
{
    return std::make_shared<VersionNumber>(svs, bv, dv, ct);
}

VersionNumber::Fields VersionNumber::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return {m_svs, m_bv, m_dv, m_ct};
}

VersionNumber::Versions VersionNumber::versions() const
{
    QMutexLocker lock(&m_mutex);
    return {m_svs, m_bv};
}

QString VersionNumber::svs() const { QMutexLocker lock(&m_mutex); return m_svs; }
QString VersionNumber::bv() const { QMutexLocker lock(&m_mutex); return m_bv; }
QString VersionNumber::distinguishableVersion() const { QMutexLocker lock(&m_mutex); return m_dv; }
QString VersionNumber::versionTokenForCache() const { QMutexLocker lock(&m_mutex); return m_ct; }
// Each setter locks for itself, so between setSvs and setBv a reader can see the new svs beside
// the old bv. Assigning a whole VersionNumber replaces all four texts under one lock.
void VersionNumber::setSvs(const QString &value) { QMutexLocker lock(&m_mutex); m_svs = value; }
void VersionNumber::setBv(const QString &value) { QMutexLocker lock(&m_mutex); m_bv = value; }
void VersionNumber::setDistinguishableVersion(const QString &value) { QMutexLocker lock(&m_mutex); m_dv = value; }
void VersionNumber::setVersionTokenForCache(const QString &value) { QMutexLocker lock(&m_mutex); m_ct = value; }

int VersionNumber::compareToVersion(const VersionNumber *other) const
{
    if (!other) return 0;
    const Versions me = versions();
    const Versions them = other->versions();
    const QZSUStandardVersionComparator *cmp = QZSUStandardVersionComparator::defaultComparator();
    // Null alone counts as absent here; an empty text still goes to the comparator, which ranks it
    // below any present version.
    const bool bothBV = !me.bv.isNull() && !them.bv.isNull();
    const bool bothSVS = !me.svs.isNull() && !them.svs.isNull();
    if (bothBV && bothSVS) {
        // bv outranks svs: "101" against "100" answers 1 even if svs is "1.0" against "2.0". svs
        // only breaks a tie.
        const int r = cmp->compareVersion(me.bv, them.bv);
        if (r != 0) return r;
        return cmp->compareVersion(me.svs, them.svs);
    }
    if (bothBV) return cmp->compareVersion(me.bv, them.bv);
    if (bothSVS) return cmp->compareVersion(me.svs, them.svs);
    return 0;
}

bool VersionNumber::didChangeMajorVersion(const VersionNumber *other) const
{
    if (!other) return false;
    const Versions me = versions();
    const Versions them = other->versions();
    QString mine, theirs;
    // Both sides are read from the same field, svs first and bv as the fallback, so an svs is not
    // measured against a bv.
    if (qualifiesForMajor(me.svs, them.svs)) {
        mine = me.svs;
        theirs = them.svs;
    } else if (qualifiesForMajor(me.bv, them.bv)) {
        mine = me.bv;
        theirs = them.bv;
    } else {
        return false;
    }
    return leadingInteger(firstComponent(mine)) != leadingInteger(firstComponent(theirs));
}

QString VersionNumber::versionStringDistinguishableFrom(const VersionNumber *other) const
{
    const Fields me = snapshot();
    if (!other) return me.dv;
    const QString otherDV = other->distinguishableVersion();
    // contains also holds for equal texts and for fragments: "1.2" against "1.2.3" is shown as
    // "1.2 (45)" when svs is "1.2" and bv is "45". An empty dv is ruled out first because every
    // text contains it.
    if (!me.dv.isEmpty() && otherDV.contains(me.dv) && !me.svs.isEmpty() && !me.bv.isEmpty())
        return makeString("%@ (%@)", me.svs, me.bv);
    return me.dv;
}

QString VersionNumber::description() const
{
    const Fields me = snapshot();
    return makeString("%@|%@|%@", me.svs, me.bv, me.dv);
}
