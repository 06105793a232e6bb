// The settings the installer programs read: the desktop program's security
// settings (from its settings domain, as it stores them) and their own.
//
// A security setting is read as a whole number whether the desktop program stored
// it as a number, a boolean or a text; one it has not stored reads as the desktop
// program's registered default. So an installer never installs what the desktop
// program would refuse: a value stored as a number, or no value, never turns a
// check off.
#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace InstallerSettings {

// The desktop program's settings domain.
inline const QString kDesktopDomain = QStringLiteral("com.ombrisk.Velkora");

inline const QString kSecurityDisallowHTTPConnections = QStringLiteral("SecurityDisallowHTTPConnections");
inline const QString kSecurityDisallowUnexpectedChecksum = QStringLiteral("SecurityDisallowUnexpectedChecksum");
inline const QString kSecurityCheckSignatureTeamID = QStringLiteral("SecurityCheckSignatureTeamID");
inline const QString kSecurityCheckSignatureValidity = QStringLiteral("SecurityCheckSignatureValidity");

// A stored value as a whole number: a number (truncated), a boolean (0 or 1), a
// text by its leading integer (blanks around it allowed; no digits give 0).
// Nothing for a missing value or one of another kind.
std::optional<qint64> wholeNumberOf(const QVariant &value);

// The desktop program's setting as a whole number; its registered default (0 when
// it registers none) when it stored nothing readable.
qint64 desktopSetting(const QString &key);

} // namespace InstallerSettings
