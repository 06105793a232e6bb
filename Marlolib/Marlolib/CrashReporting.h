// At start-up, offering the user to mail the newest crash report of this
// application to the maker.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace marlo {

// Looks once for a report in "~/Library/Logs/DiagnosticReports/" and
// "/Library/Logs/DiagnosticReports/" whose name begins with the application's name
// and which is newer than the last one asked about; when it looks like a real
// crash of ours (one of `mustContain` occurs, when given; none of `mustNotContain`
// does), asks "Send", "Never" or "Cancel" and opens the mail. Main thread.
void CheckAndReportCrashes(const QString &mailAddress, const std::optional<QStringList> &mustContain,
                           const std::optional<QStringList> &mustNotContain);

} // namespace marlo
