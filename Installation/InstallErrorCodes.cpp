#include "Installation/InstallErrorCodes.h"

const QString kVelkoraErrorDomain = QStringLiteral("com.ombrisk.Velkora.ErrorDomain");

Platform::Error makeInstallError(int code, const QVariantMap &details)
{
    return Platform::Error(kVelkoraErrorDomain, code, details);
}
