/*
 * Carries the state of an update through a progress object as plain numbers and turns it into text
 * only when a view asks. The installing side stores step and percentage under two user-info keys;
 * the reading side builds a report from one set of values and picks the localised sentence from
 * it. The writing side thus needs no localised text.
 */
#include "Installation/UpdateProgress.h"

#include "Marlolib/Marlolib/Format.h"

using namespace marlo;

namespace {

// Writer and reader share these keys; a different spelling on one side would make the reader fall
// back to its defaults.
const QString kStepKey = QStringLiteral("step");
const QString kPercentKey = QStringLiteral("percent");

} // namespace

UpdateProgressReport UpdateProgressReport::from(const Platform::ProgressValues &values)
{
    UpdateProgressReport report;
    // Without a stored step the number is 0, which is UpdateStep::None and gives an empty text.
    report.step = UpdateStep(values.userInfo.value(kStepKey, 0).toInt());
    report.completed = values.completed;
    report.total = values.total;
    report.percent = values.userInfo.value(kPercentKey, -1).toInt();
    report.url = values.userInfo.value(QStringLiteral("url")).toString();
    return report;
}

QString UpdateProgressReport::text() const
{
    switch (step) {
    case UpdateStep::None:
        return QString();
    case UpdateStep::MakingBackup:
        return localized(QStringLiteral("Making pre-update backup…"));
    case UpdateStep::ObtainingDownloadLocation:
        return localized(QStringLiteral("Obtaining the app download location…"));
    case UpdateStep::Downloading:
        if (completed <= 0) return localized(QStringLiteral("Downloading app update…"));
        // A known total also keeps the division from meeting zero. Megabytes are 1000000 bytes:
        // 12500000 of 50000000 gives "Downloaded 12.50 of 50 MB (25.00%)…". With an unknown total
        // (-1) only the received amount is shown.
        if (total >= 1)
            return makeLocalizedString("Downloaded %.2f of %.f MB (%.2f%%)…", double(completed) / 1000000.0,
                                       double(total) / 1000000.0, double(completed) / double(total) * 100.0);
        return makeLocalizedString("Downloaded %.2f MB…", double(completed) / 1000000.0);
    case UpdateStep::GuessingExtension:
        return localized(QStringLiteral("Guessing file extension…"));
    case UpdateStep::VerifyingChecksum:
        return localized(QStringLiteral("Performing checksum verification on downloaded update…"));
    case UpdateStep::VerifyingSecurity:
        return localized(QStringLiteral("Performing security verification on downloaded update…"));
    case UpdateStep::ArchivingDownload:
        return localized(QStringLiteral("Archiving app update…"));
    case UpdateStep::Extracting:
        return localized(QStringLiteral("Extracting app update…"));
    case UpdateStep::Analyzing:
        return localized(QStringLiteral("Analyzing extracted update…"));
    case UpdateStep::WaitingForOtherInstallations:
        return localized(QStringLiteral("Waiting for other installations…"));
    case UpdateStep::Installing:
        if (percent < 0) return localized(QStringLiteral("Installing app update…"));
        return makeLocalizedString("Installing app update %i%%…", percent);
    case UpdateStep::Finished:
        return localized(QStringLiteral("Finished!"));
    }
    // Reached only by a number that is not a step of the enumeration, since from() casts whatever
    // was stored.
    return QString();
}

void reportUpdateStep(Platform::Progress *progress, UpdateStep step, int percent)
{
    // Callers without a progress object may pass null; the report is then dropped.
    if (!progress) return;
    progress->setUserInfoObjects({{kStepKey, int(step)}, {kPercentKey, percent >= 0 ? QVariant(percent) : QVariant()}});
}

QString updateProgressText(const Platform::Progress &progress)
{
    return UpdateProgressReport::from(progress.values()).text();
}
