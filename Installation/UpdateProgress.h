// What one update reports of its progress, and the texts the views make of it.
//
// The installation runs on the update worker and reports into the update's
// progress object (Platform/Progress.h) without ever waiting for the main
// thread: the step as a number (user info "step"), for the installing step its
// percentage (user info "percent"), and while downloading the bytes received
// and expected as the unit counts. Views receive the values queued, in order,
// and make the text where they show it (updateProgressText).
#pragma once

#include "Platform/Progress.h"

#include <QMetaType>
#include <QString>

enum class UpdateStep : int {
    None = 0,
    MakingBackup,                // "Making pre-update backup…"
    ObtainingDownloadLocation,   // "Obtaining the app download location…"
    Downloading,                 // "Downloading app update…", then the megabytes received
    GuessingExtension,           // "Guessing file extension…"
    VerifyingChecksum,           // "Performing checksum verification on downloaded update…"
    VerifyingSecurity,           // "Performing security verification on downloaded update…"
    ArchivingDownload,           // "Archiving app update…"
    Extracting,                  // "Extracting app update…"
    Analyzing,                   // "Analyzing extracted update…"
    WaitingForOtherInstallations,   // "Waiting for other installations…"
    Installing,                  // "Installing app update…", or with its percentage
    Finished,                    // "Finished!"
};

// One report: the step, the bytes (or units) done and the total (-1: unknown),
// and the percentage of the installing step (-1: none).
struct UpdateProgressReport {
    UpdateStep step = UpdateStep::None;
    qint64 completed = 0;
    qint64 total = -1;
    int percent = -1;
    // The download's address once known (user info "url"); empty before.
    QString url;

    static UpdateProgressReport from(const Platform::ProgressValues &values);
    // completed / total; 0 without a total.
    double fractionCompleted() const { return total <= 0 ? 0.0 : double(completed) / double(total); }
    // The localised text of the report, as the views show it.
    QString text() const;
};
Q_DECLARE_METATYPE(UpdateProgressReport)

// Reports a step (any thread; never waits). `percent`: the installing step's
// percentage, -1 for none.
void reportUpdateStep(Platform::Progress *progress, UpdateStep step, int percent = -1);

// The text of the progress's current values.
QString updateProgressText(const Platform::Progress &progress);
