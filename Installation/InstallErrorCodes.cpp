/*
 * Ties an install code and its details to the product's one error domain.
 */
#include "Installation/InstallErrorCodes.h"

const QString VelkoraErrorDomain = QStringLiteral("com.ombrisk.Velkora.ErrorDomain");

Platform::Error makeInstallError(int code, const QVariantMap &details)
{
    return Platform::Error(VelkoraErrorDomain, code, details);
}
