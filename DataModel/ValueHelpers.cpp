/*
 * Turns texts and variants into plain strings that identifiers and server fields can hold, the
 * variant overload of cleaned passing strings and numbers on to the string overload so that both
 * drop the same characters.
 */
#include "DataModel/ValueHelpers.h"

#include "Platform/Description.h"

QDateTime distantPast()
{
    static const QDateTime past(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

QString cleaned(const QString &value)
{
    if (value.isNull()) return value;
    QString out = value;
    out.remove(QLatin1Char(';'));
    out.remove(QLatin1Char('&'));
    return out;
}

QString cleaned(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) return {};
    switch (value.typeId()) {
    case QMetaType::QString: return cleaned(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return QStringLiteral("BrokenAppValue");
    // Answered here so that a boolean does not depend on how Platform::describe words it.
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return cleaned(Platform::describe(value));
    default: return {};
    }
}

QString cleanedForSendingToDB(const QString &value)
{
    if (value.isNull()) return value;
    QString out = value;
    // A blank takes the place of the line feed so that words on two lines do not run together.
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.remove(QChar(0));
    return out;
}
