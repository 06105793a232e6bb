#include "Platform/Error.h"

#include "Platform/Description.h"

#include <cstring>

namespace Platform {

const QString Error::kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
const QString Error::kPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
const QString Error::kOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
const QString Error::kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

Error Error::posix(int errorNumber, const QString &description)
{
    Error e = withDescription(kPOSIXErrorDomain, errorNumber, description);
    e.setUserInfoValue(QStringLiteral("NSLocalizedFailureReason"), QString::fromLocal8Bit(std::strerror(errorNumber)));
    return e;
}

Error Error::withDescription(const QString &domain, qint64 code, const QString &description)
{
    return Error(domain, code, {{kLocalizedDescriptionKey, description}});
}

QString Error::localizedDescription() const
{
    const QString text = m_userInfo.value(kLocalizedDescriptionKey).toString();
    if (!text.isEmpty()) return text;
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString Error::description() const
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo=%4")
                       .arg(m_domain)
                       .arg(m_code)
                       .arg(localizedDescription(), describe(QVariant(m_userInfo)));
    if (m_underlying) text += QStringLiteral(" {underlying: %1}").arg(m_underlying->description());
    return text;
}

} // namespace Platform
