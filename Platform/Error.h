// Error objects: a domain, a code and a dictionary of details, as the platform's
// error class carries them. The user information holds property-list values; an
// underlying error is kept beside it (and its description under the key, so that
// reports carry it as text).
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace Platform {

struct Error {
    static constexpr const char *kCocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr const char *kPOSIXErrorDomain = "NSPOSIXErrorDomain";
    static constexpr const char *kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char *kUnderlyingErrorKey = "NSUnderlyingError";

    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;
    std::shared_ptr<const Error> underlying;

    Error() = default;
    Error(const QString &domain, qint64 code, const QVariantMap &userInfo = {});
    // An error whose user information holds only the description.
    static Error withDescription(const QString &domain, qint64 code, const QString &description);
    // A POSIX error of errno's number and its system text.
    static Error posix(int errorNumber, const QString &context = QString());

    // Sets the underlying error, and its description under kUnderlyingErrorKey.
    void setUnderlyingError(const std::optional<Error> &error);

    // The description in the user information; else "The operation couldn't be
    // completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    // "Error Domain=<domain> Code=<code> "<localized description>" UserInfo={...}".
    QString description() const;
};

// Nothing on success, else the error.
using OptionalError = std::optional<Error>;

} // namespace Platform
