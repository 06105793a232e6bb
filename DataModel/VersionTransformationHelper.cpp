/*
 * Rewrites a version text by a chain of small steps packed into one 64-bit number, one step code
 * per byte. transformVersionNumber takes the codes from the lowest byte upwards and feeds the
 * result of each applyCode call into the next, so the order of the bytes matters. The helpers
 * above applyCode split the text at points or other separators, rebuild it, or filter its
 * characters. A step that needs a piece or character the text does not have throws
 * VersionTransformationException, as does an unknown code, and the whole chain then yields no
 * result.
 */
#include "DataModel/VersionTransformationHelper.h"

#include "Marlolib/Marlolib/Format.h"
#include "Platform/CharacterSet.h"

#include <QStringList>

#include <climits>

using namespace marlo;

// m_what is built from the members because the parameters have already been moved out; this relies
// on m_name and m_reason being declared before m_what.
VersionTransformationException::VersionTransformationException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_what((m_name + QStringLiteral(": ") + m_reason).toStdString())
{
}

namespace {

const QString kPoint = QStringLiteral(".");

[[noreturn]] void failRange(const QString &reason)
{
    throw VersionTransformationException(QStringLiteral("NSRangeException"), reason);
}

[[noreturn]] void failIndex(qsizetype index, qsizetype count)
{
    // The upper bound shown is the last valid index: asking for piece 2 of "1.2" reports [0 .. 1].
    failRange(makeString("*** -[__NSArrayI objectAtIndex:]: index %li beyond bounds [0 .. %li]", (long)index, (long)count - 1));
}

const QString &pieceAt(const QStringList &pieces, qsizetype index)
{
    // Only the upper end is tested, so callers must pass an index of 0 or more.
    if (index >= pieces.size()) failIndex(index, pieces.size());
    return pieces.at(index);
}

// Keeping empty parts means the list has at least one entry, even for an empty text. The callers
// that use first, last or removeLast without a check depend on this.
QStringList components(const QString &s) { return s.split(QLatin1Char('.'), Qt::KeepEmptyParts); }

bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Covers the tab and the Unicode space separators, the no-break space among them, but no line
// breaks.
bool isWhite(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

bool isWhiteOrNewline(QChar c)
{
    const char16_t u = c.unicode();
    return isWhite(c) || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

template <typename Pred>
QString keepOnly(const QString &s, Pred keep)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (keep(c)) out += c;
    return out;
}

template <typename Pred>
QString trimWhere(const QString &s, Pred strip, bool leading, bool trailing)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    if (leading)
        while (begin < end && strip(s.at(begin))) ++begin;
    // Stopping at begin keeps the range valid when every character is stripped; the result is then
    // empty.
    if (trailing)
        while (end > begin && strip(s.at(end - 1))) --end;
    return s.mid(begin, end - begin);
}

// Gives the number in normal form: " 007b3" becomes "7", and a text without leading digits becomes
// "0". Values too large for 64 bits end at LLONG_MAX.
QString leadingIntegerText(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && isWhiteOrNewline(s.at(i))) ++i;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) negative = s.at(i++) == QLatin1Char('-');
    qint64 v = 0;
    for (; i < s.size() && isAsciiDigit(s.at(i)); ++i) {
        const int d = s.at(i).unicode() - '0';
        if (v > (LLONG_MAX - d) / 10) {
            v = LLONG_MAX;
            break;
        }
        v = v * 10 + d;
    }
    return QString::number(negative ? -v : v);
}

// Missing components are filled with zeros at the front, so the last three of "1.2" are "0.1.2".
QString lastComponents(const QString &s, int count)
{
    const QStringList parts = components(s);
    QStringList out;
    for (int k = count; k >= 1; --k) {
        const qsizetype index = parts.size() - k;
        out << (index >= 0 ? parts.at(index) : QStringLiteral("0"));
    }
    return out.join(kPoint);
}

// Here the zeros go to the end: the first three of "1.2" are "1.2.0".
QString firstComponents(const QString &s, int count)
{
    const QStringList parts = components(s);
    QStringList out;
    for (int k = 0; k < count; ++k) out << (k < parts.size() ? parts.at(k) : QStringLiteral("0"));
    return out.join(kPoint);
}

// Zeros are appended on the right, which changes the component's value: "1.5" with fromEnd 1 and
// width 3 becomes "1.500". A component that is already wide enough stays, and so does a text with
// too few components.
QString padComponent(const QString &s, int fromEnd, int width)
{
    QStringList parts = components(s);
    const qsizetype index = parts.size() - fromEnd;
    if (index < 0) return s;
    QString &part = parts[index];
    while (part.size() < width) part += QLatin1Char('0');
    return parts.join(kPoint);
}

QString removeComponent(const QString &s, qsizetype index)
{
    QStringList parts = components(s);
    if (index >= parts.size()) failIndex(index, parts.size());
    parts.removeAt(index);
    return parts.join(kPoint);
}

QString pieceBySeparator(const QString &s, QChar separator, qsizetype index)
{
    // pieceAt returns a reference into the temporary list, so the piece has to be copied into the
    // returned QString within this statement.
    return pieceAt(s.split(separator, Qt::KeepEmptyParts), index);
}

QString applyCode(const QString &s, int code)
{
    static const char kPartSeparators[] = {'-', ',', '_', ':', '(', 'r', 'b', ' ', 'v', '+', '/', ')'};
    // Each separator owns two codes, the even one for the piece before it and the odd one for the
    // piece after. Code 21 gives (21 - 10) / 2 = 5, the 'r', and remainder 1, so "1.2r345" becomes
    // "345". Without the separator the even code returns the whole text and the odd one throws.
    // The bound 33 follows from the twelve table entries.
    if (code >= 10 && code <= 33) {
        const QChar separator = QLatin1Char(kPartSeparators[(code - 10) / 2]);
        return pieceBySeparator(s, separator, (code - 10) % 2);
    }
    switch (code) {
    case kTransformIdentity: return QString(s.isNull() ? QStringLiteral("") : s);
    case kTransformDigitsOnly: return keepOnly(s, isAsciiDigit);
    case kTransformDigitsAndPointsOnly:
        return keepOnly(s, [](QChar c) { return isAsciiDigit(c) || c == QLatin1Char('.'); });
    case kTransformRemovePoints: return keepOnly(s, [](QChar c) { return c != QLatin1Char('.'); });
    case kTransformDropLastComponent: {
        QStringList parts = components(s);
        parts.removeLast();
        return parts.join(kPoint);
    }
    case kTransformDropTrailingPoint: return s.endsWith(QLatin1Char('.')) ? s.left(s.size() - 1) : s;
    case kTransformDropLastCharacter:
        // Tested by hand because QString would let an empty text pass without any failure.
        if (s.isEmpty()) failRange(QStringLiteral("Range {-1, 1} out of bounds; string length 0"));
        return s.left(s.size() - 1);
    // A text with a single component becomes empty here, while dropping a missing second or third
    // component throws.
    case kTransformDropFirstComponent: return components(s).mid(1).join(kPoint);
    case kTransformDropSecondComponent: return removeComponent(s, 1);
    case kTransformDropThirdComponent: return removeComponent(s, 2);
    case kTransformDropFirstCharacter:
        if (s.isEmpty()) failRange(QStringLiteral("Index 1 out of bounds; string length 0"));
        return s.mid(1);
    // Removes one ".0" only: "1.0.0" becomes "1.0".
    case kTransformDropTrailingPointZero: return s.endsWith(QLatin1String(".0")) ? s.left(s.size() - 2) : s;
    case kTransformDropTrailingPointZeroZero: return s.endsWith(QLatin1String(".00")) ? s.left(s.size() - 3) : s;
    case kTransformTrimWhitespaceAndNewlines: return trimWhere(s, isWhiteOrNewline, true, true);
    case kTransformTrimWhitespace: return trimWhere(s, isWhite, true, true);
    case kTransformStripWhitespaceAndNewlines: return keepOnly(s, [](QChar c) { return !isWhiteOrNewline(c); });
    case kTransformStripWhitespace: return keepOnly(s, [](QChar c) { return !isWhite(c); });
    case kTransformDashToPoint: return QString(s).replace(QLatin1Char('-'), QLatin1Char('.'));
    case kTransformCommaToPoint: return QString(s).replace(QLatin1Char(','), QLatin1Char('.'));
    case kTransformUnderscoreToPoint: return QString(s).replace(QLatin1Char('_'), QLatin1Char('.'));
    case kTransformLetterBToPoint: return QString(s).replace(QLatin1Char('b'), QLatin1Char('.'));
    // One pass that does not look again at what it has replaced, so "1...2" becomes "1..2";
    // likewise the double zero step turns "1000" into "100".
    case kTransformDoublePointToPoint: return QString(s).replace(QLatin1String(".."), kPoint);
    case kTransformSpaceToPoint: return QString(s).replace(QLatin1Char(' '), QLatin1Char('.'));
    case kTransformDoubleZeroToZero: return QString(s).replace(QLatin1String("00"), QLatin1String("0"));
    case kTransformPointToUnderscore: return QString(s).replace(QLatin1Char('.'), QLatin1Char('_'));
    case kTransformLeadingInteger: return leadingIntegerText(s);
    // Codes 82 to 85 pad the last component to 2 to 5 characters, and 86 to 89 do the same for the
    // one before it.
    case 82: case 83: case 84: case 85: return padComponent(s, 1, code - 80);
    case 86: case 87: case 88: case 89: return padComponent(s, 2, code - 84);
    case kTransformTrimNonDigits: return trimWhere(s, [](QChar c) { return !isAsciiDigit(c); }, true, true);
    case kTransformTrimLeadingNonDigits: return trimWhere(s, [](QChar c) { return !isAsciiDigit(c); }, true, false);
    case kTransformTrimTrailingNonDigits: return trimWhere(s, [](QChar c) { return !isAsciiDigit(c); }, false, true);
    // The counterpart to the padding: the last component is cut to 2 to 5 characters, so code 95
    // turns "1.2345" into "1.23".
    case 95: case 96: case 97: case 98: {
        QStringList parts = components(s);
        QString &last = parts.last();
        if (last.size() > code - 93) last.truncate(code - 93);
        return parts.join(kPoint);
    }
    case kTransformLastComponent: return components(s).last();
    case kTransformFirstComponent: return components(s).first();
    case kTransformLastThreeComponents: return lastComponents(s, 3);
    case kTransformLastFourComponents: return lastComponents(s, 4);
    case kTransformLastTwoComponents: return lastComponents(s, 2);
    // The last piece exists even without the separator, so these steps then return the whole text
    // and do not throw.
    case kTransformLastDashPiece: return s.split(QLatin1Char('-')).last();
    case kTransformLastCommaPiece: return s.split(QLatin1Char(',')).last();
    case kTransformLastUnderscorePiece: return s.split(QLatin1Char('_')).last();
    case kTransformLastColonPiece: return s.split(QLatin1Char(':')).last();
    case kTransformLastSpacePiece: return s.split(QLatin1Char(' ')).last();
    case kTransformFirstThreeComponents: return firstComponents(s, 3);
    case kTransformFirstFourComponents: return firstComponents(s, 4);
    case kTransformFirstTwoComponents: return firstComponents(s, 2);
    // Blanks in a row enclose empty pieces that count too: the third piece of "1  2" is "2". Too
    // few pieces throw.
    case kTransformThirdSpacePiece: return pieceBySeparator(s, QLatin1Char(' '), 2);
    case kTransformFourthSpacePiece: return pieceBySeparator(s, QLatin1Char(' '), 3);
    case kTransformFifthSpacePiece: return pieceBySeparator(s, QLatin1Char(' '), 4);
    case kTransformEmpty: return QStringLiteral("");
    default: break;
    }
    throw VersionTransformationException(QStringLiteral("invalidTransformation"), QString::number(code));
}

} // namespace

QString VersionTransformationHelper::transformVersionNumber(const QString &version, qint64 transformation)
{
    // Checked before any code is read, so an absent version stays absent even with an unknown code
    // in the chain.
    if (version.isNull()) return QString();
    QString current = version;
    qint64 chain = transformation;
    for (;;) {
        // Chain 21002 is 82 * 256 + 10: code 10 first cuts "1.5-77" to "1.5", then code 82 pads
        // that to "1.50".
        current = applyCode(current, int(chain & 0xFF));
        // Tested after the step, so a chain of 0 still applies code 0 once, while zero bytes above
        // the highest used one are not applied. The unsigned cast keeps a negative chain from
        // ending here; only an exception from applyCode stops it.
        if (quint64(chain) < 256) return current;
        chain >>= 8;   // arithmetic shift: a negative chain keeps giving 255
    }
}
