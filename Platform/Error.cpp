#include "Platform/Error.h"

#include "Platform/Description.h"

#include <cstring>

namespace Platform {

Error::Error(const QString &d, qint64 c, const QVariantMap &info) : domain(d), code(c), userInfo(info) {}

Error Error::withDescription(const QString &domain, qint64 code, const QString &description)
{
    return Error(domain, code, {{QString::fromLatin1(kLocalizedDescriptionKey), description}});
}

Error Error::posix(int errorNumber, const QString &context)
{
    QString text = QString::fromLocal8Bit(std::strerror(errorNumber));
    if (!context.isEmpty()) text = context + QStringLiteral(": ") + text;
    return withDescription(QString::fromLatin1(kPOSIXErrorDomain), errorNumber, text);
}

void Error::setUnderlyingError(const std::optional<Error> &error)
{
    const QString key = QString::fromLatin1(kUnderlyingErrorKey);
    if (!error) {
        underlying.reset();
        userInfo.remove(key);
        return;
    }
    underlying = std::make_shared<const Error>(*error);
    userInfo.insert(key, error->description());
}

QString Error::localizedDescription() const
{
    const QVariant text = userInfo.value(QString::fromLatin1(kLocalizedDescriptionKey));
    if (text.typeId() == QMetaType::QString) return text.toString();
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain).arg(code);
}

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo=%4")
        .arg(domain)
        .arg(code)
        .arg(localizedDescription(), describe(userInfo));
}

} // namespace Platform
