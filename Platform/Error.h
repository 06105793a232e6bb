// An error object: a domain, an integer code and a dictionary of details, with
// an optional underlying error, as the platform's error objects carry them.
//
// Operations that answer "nothing or an error" return std::optional<Error>;
// operations that answer YES or NO take an `Error *` out-parameter that may be
// null (the error is then not made).
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace Platform {

class Error {
public:
    static const QString kCocoaErrorDomain;      // "NSCocoaErrorDomain"
    static const QString kPOSIXErrorDomain;      // "NSPOSIXErrorDomain"
    static const QString kOSStatusErrorDomain;   // "NSOSStatusErrorDomain"
    static const QString kLocalizedDescriptionKey;   // "NSLocalizedDescription"

    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    // An error of the POSIX domain for an errno value, with a description.
    static Error posix(int errorNumber, const QString &description);
    // An error with only a localised description in its details.
    static Error withDescription(const QString &domain, qint64 code, const QString &description);

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    void setUserInfoValue(const QString &key, const QVariant &value) { m_userInfo.insert(key, value); }

    const Error *underlyingError() const { return m_underlying.get(); }
    void setUnderlyingError(const Error &error) { m_underlying = std::make_shared<Error>(error); }

    // The details' description, else "The operation couldn’t be completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<localized description>\" UserInfo=<details>",
    // followed by the underlying error's description in braces when there is one.
    QString description() const;

    bool is(const QString &domain, qint64 code) const { return m_domain == domain && m_code == code; }

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
    std::shared_ptr<const Error> m_underlying;
};

// Stores the error when the caller asked for one.
inline void setError(Error *out, const Error &error)
{
    if (out) *out = error;
}

} // namespace Platform
