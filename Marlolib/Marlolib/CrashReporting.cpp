/*
 * Finds the newest crash report of the running application, decides from its text whether it is
 * worth sending, and asks the user to mail it. Control runs straight through
 * CheckAndReportCrashes, which returns silently at the first test that fails and hands the chosen
 * text to mailReport at the end. Two user defaults carry the state between launches: a flag that
 * stops the check for good and a date up to which reports are ignored. The global application
 * object has to exist before the call, or nothing happens.
 */
#include "Marlolib/Marlolib/CrashReporting.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace marlo;

namespace {

const QString kNeverKey = QStringLiteral("Marlolib_nevercheckcrashes");
// Holds the time of the last question plus three days, not the date of a report.
const QString kLastDateKey = QStringLiteral("Marlolib_lastcrashdate");

// An empty list gives false, so a mustContain that is given but empty rejects every report, while
// an empty mustNotContain rejects none.
bool containsAnyOf(const QString &text, const QStringList &parts)
{
    for (const QString &part : parts)
        if (text.contains(part)) return true;
    return false;
}

// " <name> " for every item in the InputManagers folders of the Library folders.
QString inputManagers()
{
    QString out;
    const QStringList libraries = {Platform::expandTilde(QStringLiteral("~/Library")), Platform::macPath(QStringLiteral("/Library")),
                                   Platform::macPath(QStringLiteral("/Network/Library")),
                                   Platform::macPath(QStringLiteral("/System/Library"))};
    for (const QString &library : libraries) {
        const QString folder = library + QStringLiteral("/InputManagers/");
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            if (name != QLatin1String(".DS_Store")) out += makeString(" %@ ", name);
    }
    return out;
}

void mailReport(const QString &mailAddress, const QString &report)
{
    QString name = xq ? xq->appName() : QString();
    // The delegate may supply another name for the mail; the warning below still uses the
    // application's own name.
    if (MarlolibAppDelegate *delegate = marlolibAppDelegate())
        if (const auto custom = delegate->customSupportRequestAppName()) name = *custom;
    const QString subject = makeString("%@ v%@ (%i) Crash Report", name, xq->appVersionString(), xq->appBuildNumber());
    const QString settings = userDefaults ? Platform::describe(userDefaults->persistentDomain()) : QString();
    const QString body =
        makeString("Unfortunately %@ has crashed!\n\n--%@--\n\n\nInput Managers: %@\n\nCrash Log (%d):\n\n**********\n%@\nUser Defaults:\n\n**********\n%@\n\nDarkmode: %i",
                   name, localized(QStringLiteral("Please fill in additional details here")), inputManagers(),
                   xq->appBuildNumber(), report, settings, int(Platform::Application::effectiveAppearanceIsDark()));
    if (!openMailURL(mailtoURL(mailAddress, subject, body)))
        xq_log_level(3, "Warning: %@ was unable to open the URL.", xq->appName());
}

} // namespace

namespace marlo {

void CheckAndReportCrashes(const QString &mailAddress, const std::optional<QStringList> &mustContain,
                           const std::optional<QStringList> &mustNotContain)
{
    if (!xq || defaultInt(kNeverKey) != 0) return;
    const QString appName = xq->appName();
    if (appName.isEmpty()) return;

    // The newest report; on equal dates the first one found wins.
    QDateTime newestDate(QDate(2007, 1, 1), QTime(0, 0));
    QString newest;
    for (const QString &folder : {Platform::expandTilde(QStringLiteral("~/Library/Logs/DiagnosticReports/")),
                                  Platform::macPath(QStringLiteral("/Library/Logs/DiagnosticReports/"))}) {
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            if (!name.startsWith(appName)) continue;
            const QDateTime modified = QFileInfo(folder + name).lastModified();
            if (modified > newestDate) {
                newestDate = modified;
                newest = folder + name;
            }
        }
    }
    if (newest.isEmpty()) return;
    const QDateTime asked = defaultObject(kLastDateKey).toDateTime();
    // The stored date lies ahead of the question: asked on 1 May at noon, it is 4 May at noon, so
    // a report of 3 May is skipped and one of 5 May is offered.
    if (asked.isValid() && newestDate <= asked) return;

    QFile file(newest);
    if (!file.open(QIODevice::ReadOnly)) return;
    QString text = stringUTF8(file.readAll());
    if (text.isNull()) return;
    const qsizetype stars = text.lastIndexOf(QLatin1String("**********"));
    // Keeps what follows the last separator, 10 being its length; a text without one is used
    // whole.
    if (stars >= 0) text = text.mid(stars + 10);
    // Both characters are delimiters in a mailto URL. The replacement comes before the searches,
    // so a search text that holds either one cannot match.
    text.replace(QLatin1Char('&'), QChar(0x00DF)).replace(QLatin1Char('?'), QChar(0x00BF));

    const bool qualifies = !mustContain || containsAnyOf(text, *mustContain);
    if (mustNotContain && containsAnyOf(text, *mustNotContain)) return;
    if (text.contains(QLatin1String("gpusGenerateCrashLog"))) return;
    // A text with this exact marker skips the tests in this block; any other text has to name a
    // crashed thread.
    if (!text.contains(QLatin1String("\"bug_type\":\"309\""))) {
        static const QStringList harmless = {QStringLiteral("KERN_MEMORY_ERROR"), QStringLiteral("EXC_CORPSE_NOTIFY"),
                                             QStringLiteral("Bus error: 10"), QStringLiteral("Namespace SIGNAL, Code 0xa"),
                                             QStringLiteral("exc handler")};
        // All five texts must occur together for the report to be dropped; four of them are not
        // enough.
        bool allHarmless = true;
        for (const QString &part : harmless) allHarmless = allHarmless && text.contains(part);
        if (!text.contains(QLatin1String("Crashed Thread")) || allHarmless) return;
    }
    if (!qualifies) return;

    const int answer = alert(appName + QStringLiteral(" Crash Report"),
                             makeLocalizedString("It seems like %@ has crashed recently. Please consider sending the crash-log to help fix this problem. Also, make sure you are using the latest version by using the built-in update mechanism since most reported crashes are already fixed in the latest version.",
                                                 appName),
                             localized(QStringLiteral("Send")), localized(QStringLiteral("Never")),
                             localized(QStringLiteral("Cancel")));
    // Reports written during the next three days are not offered either.
    setDefaultObject(kLastDateKey, Platform::Clock::now().addSecs(259200));
    if (answer == 1000) mailReport(mailAddress, text);
    else if (answer == 1001) setDefaultInt(kNeverKey, 1);
}

} // namespace marlo
