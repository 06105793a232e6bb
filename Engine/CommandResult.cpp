/*
 * Turns a command's result code into fixed text spelled exactly like its enumerator, through one
 * stateless switch, so CommandResult::Queued gives "Queued".
 */
#include "Engine/CommandResult.h"

QString commandResultName(CommandResult result)
{
    // There is deliberately no default label: compilers that check switches over enums can then
    // warn when a new enumerator has no case here. Each case returns directly, so nothing falls
    // through, and renaming an enumerator does not change its text unless the literal is edited
    // too.
    switch (result) {
    case CommandResult::Started: return QStringLiteral("Started");
    case CommandResult::Queued: return QStringLiteral("Queued");
    case CommandResult::WaitingForScan: return QStringLiteral("WaitingForScan");
    case CommandResult::AwaitingAnswer: return QStringLiteral("AwaitingAnswer");
    case CommandResult::HandedOver: return QStringLiteral("HandedOver");
    case CommandResult::Scanning: return QStringLiteral("Scanning");
    case CommandResult::Updating: return QStringLiteral("Updating");
    case CommandResult::AlreadyUpdating: return QStringLiteral("AlreadyUpdating");
    case CommandResult::AlreadyQueued: return QStringLiteral("AlreadyQueued");
    case CommandResult::Offline: return QStringLiteral("Offline");
    case CommandResult::RateLimited: return QStringLiteral("RateLimited");
    case CommandResult::DamagedUserAgent: return QStringLiteral("DamagedUserAgent");
    case CommandResult::NoUpdate: return QStringLiteral("NoUpdate");
    case CommandResult::AppNotFound: return QStringLiteral("AppNotFound");
    case CommandResult::NotSupported: return QStringLiteral("NotSupported");
    case CommandResult::AppRunning: return QStringLiteral("AppRunning");
    case CommandResult::Declined: return QStringLiteral("Declined");
    case CommandResult::NotQueued: return QStringLiteral("NotQueued");
    case CommandResult::NotRunning: return QStringLiteral("NotRunning");
    }
    // Reached only when the value matches no case above, such as an integer cast to the enum; the
    // caller then still gets a non-empty string.
    return QStringLiteral("Unknown");
}
