// The per-application actions that every window with application rows offers
// (the main window's Apps view and the menu-bar popover): reveal, launch,
// homepage, Trash, the ignores and the rescans. Each acts on the records it is
// given through the engine; refusals are told in an alert and lose nothing, an
// action with nothing to act on beeps. The caller texts name the window in the
// engine's event log. Main thread only.
#pragma once

#include "Engine/CommandResult.h"
#include "Engine/Velkora.h"

#include <QString>

#include <optional>

namespace AppActions {

using AppInfoPtr = Velkora::AppInfoPtr;
using AppInfoList = Velkora::AppInfoList;

// Whether a record's bundle is still on disk.
bool bundleExists(const QString &path);

// The records in one file-manager selection (a beep when that fails).
void revealInFinder(const AppInfoList &apps);
// Opens the bundle (a log line and a beep when that fails).
void launch(const AppInfoPtr &app);
// Looks the homepage up on a background queue and opens it in the browser (a
// beep when there is none).
void openHomepage(const AppInfoPtr &app);
// Moves the bundle to the Trash and the record out of the list. Refused (with
// an alert, nothing moved) while the application runs (AppRunning) or is
// updating or queued (AlreadyUpdating); a vanished bundle beeps (AppNotFound).
CommandResult moveToTrash(Velkora *engine, const AppInfoPtr &app);
// Ignores the applications (for good with index 0, else for
// TemporaryIgnoreDays[index] days) and takes them out of the list. Stops at the
// first one that is updating or queued ("App Not Ignored"). An index outside the
// table, or one whose day count is 0 or less other than the permanent one, is
// refused and nothing is ignored.
void ignoreApps(Velkora *engine, const AppInfoList &apps, int temporarily);
// Ignores the applications' current updates and rescans them (`callerInfo`).
void ignoreUpdates(Velkora *engine, const AppInfoList &apps, int temporarily, const QString &callerInfo);
// Rescans the records; missing bundles leave the list, updating or queued ones
// are refused ("App Not Rescanned"). Nothing while a scan runs.
void rescan(Velkora *engine, const AppInfoList &apps, const QString &callerInfo);
// The same after the configuration file was downloaded again.
void rescanAfterUpdatingConfigFile(Velkora *engine, const AppInfoList &apps, const QString &callerInfo);

// A row's update button on a record whose update runs or waits: stops the
// running update or takes it out of the queue and answers the engine's result;
// nothing (and no answer) when the record has no update under way.
std::optional<CommandResult> stopUpdate(Velkora *engine, const AppInfoPtr &app);

// The scan commands of the scan menus while updates run: refused with the alert
// "Scan Not Started" and `message`; answers whether it refused.
bool refuseScanWhileUpdating(Velkora *engine, const QString &message);
// The scan menus' tags that rescan by selection: 1 applications with an update,
// 2 modified ones, 3 either, 5 all. Answers false for any other tag.
bool rescanForScanMenuTag(Velkora *engine, int tag);

} // namespace AppActions
