/*
 * Turns one variant into another through transformers that are looked up by name.
 * valueTransformerForName builds a transformer on the first request and then returns the same
 * shared object. The tests answer with 1 or 0, and the numeric ones first bring their input to 32
 * bits through intValue. A comparison takes its operand from its own name, so
 * "Largerthan5ValueTransformer" compares with 5. Colours travel both ways, between keyed archive
 * data and QColor.
 */
#include "Marlolib/Mac/ValueTransformers.h"

#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/KeyedArchive.h"

#include <QColor>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using namespace marlo;

namespace {

// The answer is an integer variant and not a bool, so users of a transformer get a number.
QVariant number(bool yes) { return QVariant(qint64(yes ? 1 : 0)); }

// Lists and dictionaries have a count; texts, data and numbers do not.
bool hasCount(const QVariant &value, qsizetype *count)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: *count = value.toList().size(); return true;
    case QMetaType::QStringList: *count = value.toStringList().size(); return true;
    case QMetaType::QVariantMap: *count = value.toMap().size(); return true;
    case QMetaType::QVariantHash: *count = value.toHash().size(); return true;
    default: return false;
    }
}

bool isEmailText(const QVariant &value)
{
    // The type is checked first, so a null or a number counts as an invalid address without being
    // converted to text.
    return value.typeId() == QMetaType::QString && isValidEmails(value.toString());
}

// The colour components stored as text ("0.5 0.25 1" and an optional alpha).
QList<double> components(const QVariant &bytes)
{
    QList<double> out;
    QByteArray text = bytes.toByteArray();
    // The stored text may end in a zero byte; it and what follows are cut off, or the last number
    // would fail to parse.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) text.truncate(nul);
    for (const QByteArray &part : text.simplified().split(' ')) {
        // Splitting an empty text gives one empty part, which must not count as a bad number.
        if (part.isEmpty()) continue;
        bool ok = false;
        const double v = part.toDouble(&ok);
        // One bad part discards the whole list, so the callers' size checks refuse it and no
        // component slips into another's place.
        if (!ok) return {};
        out << v;
    }
    return out;
}

} // namespace

// The default for transformers that work in one direction only: the reverse gives a null variant.
QVariant ValueTransformer::reverseTransformedValue(const QVariant &) const { return {}; }

qint32 ValueTransformer::intValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isnan(d)) return 0;
        // The clamp keeps the value within qint64, because converting a double beyond that range
        // is undefined. The fraction is cut toward zero: -2.7 gives -2.
        return qint32(qint64(std::trunc(std::clamp(d, -9.2e18, 9.2e18))));
    }
    case QMetaType::QString: {
        // A leading decimal integer after white space, clamped to 32 bits.
        const QString text = value.toString().trimmed();
        qsizetype i = 0;
        // For " -12abc" the sign is read, then 1 and 2, and the loop stops at "a": the result is
        // -12. A text without leading digits gives 0.
        bool negative = false;
        if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
            negative = text.at(i++) == QLatin1Char('-');
        qint64 v = 0;
        // isDigit also accepts digits of other scripts, for which subtracting '0' would give a
        // wrong value; the limit of 128 leaves only 0 to 9.
        for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
            v = v * 10 + (text.at(i).unicode() - '0');
            // Stopping here keeps v from overflowing on long input: "99999999999" stops after ten
            // digits and is clamped to 2147483647. The limit is one above INT_MAX because
            // -2147483648 is a valid result.
            if (v > qint64(INT_MAX) + 1) break;
        }
        v = negative ? -v : v;
        return qint32(std::clamp<qint64>(v, INT_MIN, INT_MAX));
    }
    default: break;
    }
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    // A value that cannot be converted, such as a null or a list, counts as 0.
    return ok ? qint32(v) : 0;
}

// ---- colour

QVariant KeyedColorUnarchiveFromData::transformedValue(const QVariant &value) const
{
    if (value.typeId() != QMetaType::QByteArray) return {};
    const auto color = Platform::KeyedArchive::unarchive(value.toByteArray(), QStringLiteral("NSColor"));
    if (!color) return {};
    // A missing colour space reads as 0, which neither branch takes, so the result is null.
    const qint64 space = color->number(QStringLiteral("NSColorSpace")).value_or(QVariant()).toLongLong();
    if (space == 1 || space == 2) {
        const QList<double> c = components(color->fields.value(QStringLiteral("NSRGB")));
        if (c.size() < 3) return {};
        // The fourth component is the alpha: "0.5 0.25 1" has none and becomes opaque.
        return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c.size() > 3 ? c[3] : 1.0));
    }
    if (space == 3 || space == 4) {
        const QList<double> c = components(color->fields.value(QStringLiteral("NSWhite")));
        if (c.isEmpty()) return {};
        // One grey level serves for red, green and blue, and a second number is the alpha: "0.5
        // 0.8" is a mid grey at 80 percent.
        return QColor::fromRgbF(float(c[0]), float(c[0]), float(c[0]), float(c.size() > 1 ? c[1] : 1.0));
    }
    return {};
}

QVariant KeyedColorUnarchiveFromData::reverseTransformedValue(const QVariant &value) const
{
    if (value.typeId() != QMetaType::QColor) return {};
    // Converted to RGB first, so that a colour held in another model, such as HSV, yields the
    // right components.
    const QColor c = value.value<QColor>().toRgb();
    return archivedColor(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

QMetaType KeyedColorUnarchiveFromData::transformedValueClass() const { return QMetaType::fromType<QColor>(); }

// ---- texts and lists

QVariant InvalidEmailValueTransformer::transformedValue(const QVariant &value) const { return number(!isEmailText(value)); }
QVariant ValidEmailValueTransformer::transformedValue(const QVariant &value) const { return number(isEmailText(value)); }

QVariant EmptyArrayValueTransformer::transformedValue(const QVariant &value) const
{
    qsizetype count = 0;
    // A value without a count gives 0 here and in NonemptyArrayValueTransformer as well, so the
    // two are not opposites: a text or a null is neither empty nor nonempty.
    return number(hasCount(value, &count) && count == 0);
}

QVariant NonemptyArrayValueTransformer::transformedValue(const QVariant &value) const
{
    qsizetype count = 0;
    return number(hasCount(value, &count) && count > 0);
}

// ---- numbers

QVariant BaseValueTransformer::transformedValue(const QVariant &value) const { return value; }
QVariant OddValueTransformer::transformedValue(const QVariant &value) const { return number(intValue(value) % 2 == 1); }
// The fraction is dropped first, so 2.9 counts as 2 and is even; a null counts as 0 and is even
// too.
QVariant EvenValueTransformer::transformedValue(const QVariant &value) const { return number(intValue(value) % 2 == 0); }

NumericComparisonValueTransformer::NumericComparisonValueTransformer(const QString &className, Comparison comparison)
    : ValueTransformer(className), comparisonValue(numberInClassName(className)), m_comparison(comparison)
{
}

qint64 NumericComparisonValueTransformer::numberInClassName(const QString &className)
{
    // Letters are stripped from both ends: "Largerthan42ValueTransformer" leaves "42". A name
    // without digits leaves an empty text, which reads as 0.
    qsizetype begin = 0, end = className.size();
    while (begin < end && className.at(begin).isLetter()) ++begin;
    while (end > begin && className.at(end - 1).isLetter()) --end;
    return className.mid(begin, end - begin).toLongLong();
}

QVariant NumericComparisonValueTransformer::transformedValue(const QVariant &value) const
{
    // The input is reduced to an integer before comparing, so 5.9 equals 5 for
    // "Equalto5ValueTransformer".
    const qint64 v = intValue(value);
    switch (m_comparison) {
    case Comparison::Smaller: return number(v < comparisonValue);
    case Comparison::Larger: return number(v > comparisonValue);
    case Comparison::Equal: return number(v == comparisonValue);
    case Comparison::Different: return number(v != comparisonValue);
    case Comparison::None: break;
    }
    // Without a comparison the value is returned as it came, in its own type and not as the
    // integer.
    return value;
}

// ---- the names

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(const QString &name)
{
    using Comparison = NumericComparisonValueTransformer::Comparison;
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const ValueTransformer>> made;
    // Held until the end, so two threads asking for a new name cannot build two objects.
    QMutexLocker lock(&mutex);
    if (const auto it = made.constFind(name); it != made.constEnd()) return *it;

    // The table holds functions and not objects, so a transformer is created only when its name is
    // asked for.
    static const QHash<QString, std::function<std::shared_ptr<const ValueTransformer>()>> fixed = {
        {QStringLiteral("KeyedColorUnarchiveFromData"), [] { return std::make_shared<KeyedColorUnarchiveFromData>(); }},
        {QStringLiteral("InvalidEmailValueTransformer"), [] { return std::make_shared<InvalidEmailValueTransformer>(); }},
        {QStringLiteral("ValidEmailValueTransformer"), [] { return std::make_shared<ValidEmailValueTransformer>(); }},
        {QStringLiteral("EmptyArrayValueTransformer"), [] { return std::make_shared<EmptyArrayValueTransformer>(); }},
        {QStringLiteral("NonemptyArrayValueTransformer"), [] { return std::make_shared<NonemptyArrayValueTransformer>(); }},
        {QStringLiteral("BaseValueTransformer"), [] { return std::make_shared<BaseValueTransformer>(); }},
        {QStringLiteral("OddValueTransformer"), [] { return std::make_shared<OddValueTransformer>(); }},
        {QStringLiteral("EvenValueTransformer"), [] { return std::make_shared<EvenValueTransformer>(); }},
        {QStringLiteral("NumericComparisonValueTransformer"),
         [] { return std::make_shared<NumericComparisonValueTransformer>(QStringLiteral("NumericComparisonValueTransformer")); }},
    };
    std::shared_ptr<const ValueTransformer> transformer;
    if (const auto it = fixed.constFind(name); it != fixed.constEnd()) {
        transformer = (*it)();
    } else {
        // The comparison classes: without a number, or with 0 to 99 written plainly.
        static const QRegularExpression pattern(
            QStringLiteral("^(Smallerthan|Largerthan|Equalto|Differentto)(0|[1-9][0-9]?)?ValueTransformer$"));
        const QRegularExpressionMatch m = pattern.match(name);
        // An unknown name, such as one with "07" or "100", gives a null pointer that callers must
        // expect. It is not stored, so the cache holds valid transformers only.
        if (!m.hasMatch()) return nullptr;
        static const QHash<QString, Comparison> words = {{QStringLiteral("Smallerthan"), Comparison::Smaller},
                                                         {QStringLiteral("Largerthan"), Comparison::Larger},
                                                         {QStringLiteral("Equalto"), Comparison::Equal},
                                                         {QStringLiteral("Differentto"), Comparison::Different}};
        // The pattern lets only the four words of the table through, so the lookup finds its
        // entry; a new word has to be added in both places. "EqualtoValueTransformer", without a
        // number, compares with 0.
        transformer = std::make_shared<NumericComparisonValueTransformer>(name, words.value(m.captured(1)));
    }
    made.insert(name, transformer);
    return transformer;
}
