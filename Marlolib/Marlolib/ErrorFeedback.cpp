/*
 * Turns an error into a problem report mail with the settings, crash logs and machine facts, and
 * lets the user send it. The alert functions log the error, then run feedbackOnMain on the main
 * thread. A non-fatal report shows one alert and returns; a fatal one hands title, message and a
 * shortened link to a separate helper process, waits for it and exits. The global xq object may be
 * null here, so each use has a fallback.
 */
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/ErrorFeedbackInternal.h"

#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Bundle.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>

#include <cstdlib>

using namespace marlo;
using namespace marlo::feedback;

namespace {

// Not owned: whoever installs the delegate keeps it alive while it is set, or sets null first.
MarlolibAppDelegate *g_delegate = nullptr;

// An empty setting counts as missing, so clearing the value brings the built-in one back.
QString settingOr(const QString &key, const QString &builtIn)
{
    const QString value = defaultString(key);
    return value.isEmpty() ? builtIn : value;
}

// The encoded result is pure ASCII, so the Latin-1 conversion loses nothing. Characters in keep
// stay unescaped.
QString percentEncoded(const QString &text, const QByteArray &keep = {})
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

// Must run on the main thread, since it shows alerts. With fatal set it does not return.
void feedbackOnMain(const QString &error, const QString &information, bool fatal)
{
    // Writes pending changes out first, because the report reads the settings from the file and
    // not from memory.
    if (userDefaults) userDefaults->synchronize();
    QString preferences;   // null: unknown
    const QByteArray settings = settingsFileBytes();
    if (!settings.isNull()) {
        // The compressed bytes are binary; base64 makes them plain text that can stand in a mail
        // body. Crash logs are appended as they are, after a blank line.
        preferences = base64String(rawDeflate(settings));
        if (xq && !xq->appCrashLogFilenames().isEmpty())
            preferences += QStringLiteral("\n\n") + xq->appCrashLogs().join(QLatin1Char('\n'));
    }
    const QString alertMessage =
        makeString("%@\n\n You can contact our support with detailed information so that we can fix this problem.\n\nInformation: %@",
                   error, clampedInformation(information));

    QString mail;
    try {
        const QString subject = makeString("%@ v%@ (%i) Problem Report", mailAppName(), xq ? xq->appVersionString() : QString(),
                                           xq ? xq->appBuildNumber() : 0);
        const QString body = makeString("Hello\nA %@ error in %@ occurred (%@).\n\nBye\n\nP.S. Details: %@\n\n\nP.P.S: Hardware: %@ Software: %@",
                                        fatal ? QStringLiteral("fatal") : QStringLiteral(""), appName(), error, information,
                                        _machineType(), operatingSystemVersionString()) +
                             makeString(" Admin: %i\n\nPreferences: %@\n", int(_isUserAdmin()), preferences);
        mail = mailtoURL(makerSupportAddress(), subject, body);
    } catch (...) {
        // An empty link keeps the alert usable when building the mail throws: openMailURL turns it
        // down and nothing opens.
        mail = QStringLiteral("");
    }

    if (!fatal) {
        // 1000 is the answer that sends the mail; with any other the program just carries on.
        if (alert(localized(QStringLiteral("Error")), alertMessage, localized(QStringLiteral("Send to support")),
                  localized(QStringLiteral("Continue")), QString()) == 1000)
            openMailURL(mail);
        return;
    }

    const QString title = makeString("%@ Fatal Error", appName());
    // The mail travels in the helper's one argument, which the system takes only up
    // to 128 KiB: the link is cut to 100000 characters, or shorter to fit.
    constexpr qsizetype kArgumentLimit = 131072 - 1;
    // The helper's argument is hexadecimal, so each ASCII character of the link takes two
    // characters. If the argument without a link has 2000 characters, (131071 - 2000) / 2 leaves
    // room for 64535.
    const qsizetype room = (kArgumentLimit - crashHelperArgument(title, alertMessage, QString()).size()) / 2;
    // The lower bound of 0 matters when title and message alone fill the argument: QString::left
    // takes a negative length as the whole text, which would keep the full link.
    const QString cut = cutMailURL(mail, qMax<qsizetype>(0, qMin<qsizetype>(100000, room)));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(crashHelperPath(), {crashHelperArgument(title, alertMessage, cut)});
    if (helper.waitForStarted()) {
        // Each wait gives up after 50 ms and is repeated, so this process stays alive while the
        // user deals with the helper's window.
        while (!helper.waitForFinished(50)) {
        }
    } else {
        // Without the helper, the same choice is offered by an alert in this process, with the
        // same shortened link.
        xq_log_level(3, "could not spawn crash helper %@", helper.errorString());
        if (alert(localized(QStringLiteral("Fatal Error")), alertMessage, localized(QStringLiteral("Send to support")),
                  localized(QStringLiteral("Quit")), QString()) == 1000)
            openMailURL(cut);
    }
    Marlolib::exitNow(1);
}

} // namespace

namespace marlo::feedback {

QString infoPlistString(const QString &key)
{
    const QVariant v = Platform::Bundle::main()->objectForInfoDictionaryKey(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString appName() { return xq ? xq->appName() : QString(); }

// Only a missing answer falls back to appName; an empty name from the delegate is used as it is.
QString mailAppName()
{
    if (g_delegate)
        if (const auto name = g_delegate->customSupportRequestAppName()) return *name;
    return appName();
}

// The bytes of the settings file; null when it is missing, empty or unreadable.
QByteArray settingsFileBytes()
{
    if (!userDefaults) return {};
    QFile f(userDefaults->filePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return bytes.isEmpty() ? QByteArray() : bytes;
}

} // namespace marlo::feedback

namespace marlo {

void setMarlolibAppDelegate(MarlolibAppDelegate *delegate) { g_delegate = delegate; }
MarlolibAppDelegate *marlolibAppDelegate() { return g_delegate; }

QString makerSupportAddress() { return settingOr(QStringLiteral("marlolib_supportaddress"), QStringLiteral("support@ombrisk.com")); }
QString makerWebsiteAddress() { return settingOr(QStringLiteral("marlolib_websiteaddress"), QStringLiteral("https://www.ombrisk.com/")); }
QString makerStoreToken() { return settingOr(QStringLiteral("marlolib_storetoken"), QStringLiteral("1l3vQmUw")); }

QString mailtoURL(const QString &recipient, const QString &subject, const QString &body)
{
    return QStringLiteral("mailto:") + percentEncoded(recipient, "@") + QStringLiteral("?subject=") + percentEncoded(subject) +
           QStringLiteral("&body=") + percentEncoded(body);
}

// The link must already be encoded, hence ASCII. Strict parsing rejects malformed escapes instead
// of repairing them.
bool openMailURL(const QString &mailURL)
{
    if (mailURL.isEmpty()) return false;
    const QUrl url = QUrl::fromEncoded(mailURL.toLatin1(), QUrl::StrictMode);
    return url.isValid() && Platform::Workspace::sharedWorkspace()->openURL(url);
}

// Works in two steps: first drop a half escape, then drop an incomplete UTF-8 sequence. For
// "a%E2%82%AC" and limit 7, the first cut gives "a%E2%82"; 82 is a continuation byte, E2 needs two
// of them but has one, so "a" remains. With limit 10 all three escapes stay.
QString cutMailURL(const QString &mailURL, qsizetype limit)
{
    QString cut = mailURL.left(limit);
    // An escape is "%" and two digits: never leave half of one.
    if (cut.size() >= 1 && cut.at(cut.size() - 1) == QLatin1Char('%')) cut.chop(1);
    else if (cut.size() >= 2 && cut.at(cut.size() - 2) == QLatin1Char('%')) cut.chop(2);
    // A character beyond ASCII is several escapes in a row (its UTF-8 bytes): keep
    // all of them or none. The escapes at the end are walked back to the last lead
    // byte; when its sequence is not complete, it goes.
    auto byteAt = [&cut](qsizetype i) -> int {
        // Here i is the index of the percent sign. Anything but two hexadecimal digits gives -1,
        // which ends the walk below.
        bool ok = false;
        const int value = QStringView(cut).mid(i + 1, 2).toInt(&ok, 16);
        return ok ? value : -1;
    };
    qsizetype end = cut.size();
    int continuations = 0;
    while (end >= 3 && cut.at(end - 3) == QLatin1Char('%')) {
        const int byte = byteAt(end - 3);
        if (byte < 0 || byte < 0x80) break;   // ASCII: a whole character
        if ((byte & 0xC0) == 0x80) {          // a continuation byte: look further back
            ++continuations;
            end -= 3;
            continue;
        }
        // The lead byte tells how many continuation bytes must follow: three from F0, two from E0,
        // otherwise one.
        const int needed = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        // Here end - 3 is the position of the lead byte's percent sign, so the whole started
        // sequence goes.
        if (continuations < needed) cut.truncate(end - 3);
        break;
    }
    return cut;
}

// Exactly 400 characters still pass unchanged. Only the alert is shortened; the mail body carries
// the full information.
QString clampedInformation(const QString &information)
{
    if (information.size() <= 400) return information;
    return makeString("%@  \u2026\n(Remaining message omitted)", information.left(400));
}

// Hexadecimal keeps quotes, line breaks and non-ASCII text out of the command line, at the price
// of two characters per JSON byte; feedbackOnMain relies on that ratio when it computes the room
// for the link.
QString crashHelperArgument(const QString &title, const QString &message, const QString &mailto)
{
    const QJsonObject object{{QStringLiteral("title"), title}, {QStringLiteral("message"), message},
                             {QStringLiteral("mailto"), mailto}};
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toHex());
}

QString crashHelperPath()
{
    return (xq ? xq->resDir() : Platform::Bundle::main()->resourcePath()) + QStringLiteral("/Tessivane.app/Contents/MacOS/Tessivane");
}

void alert_feedback(const QString &error, const QString &information, bool fatal)
{
    xq_log_level(3, "alert_feedback %@ %@", error, information);
    // Capturing by reference is sound only because the caller waits until the block has run.
    dispatch_sync_main([&] { feedbackOnMain(error, information, fatal); });
}

void alert_feedback_nonfatal(const QString &error, const QString &information)
{
    alert_feedback(error, information, false);
}

// Declared noreturn, so control must not reach the end; the closing exit keeps that promise
// whatever alert_feedback does.
void alert_feedback_fatal(const QString &error, const QString &information)
{
    alert_feedback(error, information, true);
    Marlolib::exitNow(1);   // not reached: the feedback ends the process
}

// An arm64 build is native by definition. Any other build asks the machine itself, since an Intel
// build on Apple Silicon runs through Rosetta.
QString architectureLabel()
{
    if (QSysInfo::buildCpuArchitecture() == QLatin1String("arm64")) return QStringLiteral("ARM (Native)");
    return Platform::SystemFacts::isAppleSilicon() ? QStringLiteral("ARM (Rosetta)") : QStringLiteral("Intel");
}

QString _machineType() { return QZHostInformation::machineType(); }
bool _isUserAdmin() { return QZHostInformation::isUserAdmin(); }

} // namespace marlo
