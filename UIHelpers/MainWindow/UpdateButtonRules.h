// The rules behind the Apps view's update buttons and the update-progress
// sheet, as plain functions of records and facts, so they are tested without a
// window:
//   - which of the Quick Update and Update Selected buttons show (a big and a
//     small form of each) and whether the table takes the box's room;
//   - when the Quick Update information button shows, and its text;
//   - the sheet's checklist of the safety measures that apply to a download.
#pragma once

#include "DataModel/AppInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace UpdateButtonRules {

using AppInfoPtr = std::shared_ptr<AppInfo>;
using AppInfoList = QList<AppInfoPtr>;

// What the Apps view knows of a record beyond the record itself.
struct AppFacts {
    bool updatingOrQueued = false;
    bool running = false;
    bool existsOnDisk = true;
};
using FactsOf = std::function<AppFacts(const AppInfoPtr &)>;

// Whether an update of the record can start now from the window: it has an
// update, is supported, is neither updating nor queued, and is not running
// unless running applications are quit for batch updates.
bool qualifiesForUpdateNow(const AppInfo &app, const AppFacts &facts, bool autoQuitMultiUpdates);
// Whether the record has an update the window could start once nothing else
// stands in the way (update, supported, neither updating nor queued).
bool hasPendingUpdate(const AppInfo &app, bool updatingOrQueued);

struct QuickUpdateButtons {
    bool quickUpdateBig = false;
    bool quickUpdateSmall = false;
    bool updateSelectedBig = false;
    bool updateSelectedSmall = false;
    // The box is hidden and the table takes its room.
    bool tableEnlarged = false;
    bool operator==(const QuickUpdateButtons &other) const = default;
};
// `selectionQualifies`: a selected record qualifies for an update now;
// `selectionIsSuggested`: the selected records are exactly the suggested ones.
QuickUpdateButtons quickUpdateButtons(bool hasSuggestions, bool scanning, bool selectionQualifies, bool selectionIsSuggested);

// The information button explains why nothing qualifies for Quick Update: shown
// with no selection, no scan, no suggestion and some listed record with a
// pending update.
bool showsQuickUpdateInfoButton(bool anySelected, bool scanning, bool hasSuggestions, bool anyPendingUpdate);

// "QuickUpdate Info:\n\n" and, for each listed record with a pending update that
// is not suggested, one line per reason it is left out, then an empty line.
QString quickUpdateInfoText(const AppInfoList &listed, const AppInfoList &suggested, const FactsOf &factsOf,
                            bool autoQuitMultiUpdates);

// The settings the checklist reads ("Security..." keys, each "not 0").
struct SecuritySettings {
    bool quarantine = true;            // "SecurityQuarantineApps"
    bool signatureValidity = true;     // "SecurityCheckSignatureValidity"
    bool signatureChange = true;       // "SecurityDisallowChangedSignature"
    bool teamID = true;                // "SecurityCheckSignatureTeamID"
    bool checksum = true;              // "SecurityDisallowUnexpectedChecksum"
    static SecuritySettings fromDefaults();
};
// The mirror of an audio editor's releases that is not the vendor's own.
extern const QString kUnofficialMirrorPath;
// The checklist lines for the record's download from `url`, in order (at most seven).
QStringList securityChecklist(const AppInfo &app, const QString &url, const SecuritySettings &settings);

} // namespace UpdateButtonRules
