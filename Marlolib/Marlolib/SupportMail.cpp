// The library singleton's support mail and the pages it opens (Marlolib::openURL).
// Apart from the error feedback (ErrorFeedback.cpp) because they read the keys
// held and may put the mail on the clipboard: a program without windows, which
// reports errors but offers no support mail, loads no GUI library.
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/ErrorFeedbackInternal.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Application.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

using namespace marlo;
using namespace marlo::feedback;

namespace {

// Opens a page text of the Info.plist or a built text: encoded as a URL query
// allows, then handed to the desktop.
void openPageText(const QString &text)
{
    // The callers pass on Info.plist values unchecked, so a missing page ends here and opens
    // nothing.
    if (text.isEmpty()) return;
    const QUrl url(escaped(text));
    if (url.isValid()) open(url);
}

} // namespace

// Gathers recipient, subject and body, then opens the mail or, with Shift held, fills the
// clipboard. Option adds the preferences, and both keys may be held together. They are read once
// at the start, so letting go during the file reading below changes nothing.
void Marlolib::sendSupportRequestMail(const QString &text) const
{
    // Option is the Alt key here.
    const Qt::KeyboardModifiers held = Platform::Application::currentModifiers();
    QString preferences = QStringLiteral("");
    if (held & Qt::AltModifier) {
        // A delegate's answer replaces the settings file entirely, even when it is an empty text;
        // without a delegate or an answer the file is encoded.
        const auto custom = marlolibAppDelegate() ? marlolibAppDelegate()->customSupportRequestPreferences() : std::nullopt;
        const QByteArray settings = settingsFileBytes();
        preferences = custom ? *custom
                             : makeString("Preferences (BASE64): %@", settings.isNull() ? QString() : base64String(settings));
    }

    QString crashes = QStringLiteral("");
    const QStringList reports = appCrashLogFilenames();
    if (!reports.isEmpty()) {
        QString collected = QStringLiteral("");
        for (const QString &path : reports) {
            // Log files whose names do not end in "crash" are passed over.
            if (!path.endsWith(QLatin1String("crash"))) continue;
            // The default under this name, made from the full path, remembers across runs that the
            // report was already used in a request.
            const QString mark = makeString("DSC_%@", path);
            if (defaultInt(mark) != 0) continue;
            QFile f(path);
            // A report that cannot be opened stays unmarked, so the next request tries it again.
            if (!f.open(QIODevice::ReadOnly)) continue;
            QString report = QString::fromUtf8(f.readAll());
            // The text from the first system library path on is dropped to keep the report short:
            // with that path at position 6000, a report of 40000 characters adds 6000.
            const qsizetype cut = report.indexOf(QLatin1String("/System/Library/"));
            if (cut >= 0) report.truncate(cut);
            // The limit is checked before adding. With 60000 characters collected, a report of
            // 50000 is passed over and stays unmarked, while a following one of 30000 still fits.
            if (collected.size() + report.size() > 99999) continue;   // goes with a later request
            collected += report;
            // Set when the text is collected, not when a mail is sent, so the clipboard way uses
            // up reports too.
            setDefaultInt(mark, 1);
        }
        crashes = makeString("Crash Reports: \n\n%@", collected);
    }

    const QString feedbackAddress = infoPlistString(QStringLiteral("FeedbackEmail"));
    const QString recipient = feedbackAddress.isEmpty() ? makerSupportAddress() : feedbackAddress;
    QString request = text;
    // The caller's text comes first, then the delegate's, then the placeholder below.
    if (request.isEmpty() && marlolibAppDelegate())
        if (const auto custom = marlolibAppDelegate()->customSupportRequestText()) request = *custom;
    // Tests for null, not empty: an empty text given on purpose stays empty, while the null text
    // from openURL(1) gets the placeholder if the delegate offers nothing.
    if (request.isNull()) request = QStringLiteral("<Insert Support Request Here>");
    const QString subject = makeString("%@ v%@ (%i) Support Request", mailAppName(), appVersionString(), appBuildNumber());
    const QString body = makeString("%@\n\n\n\nP.S: Hardware: %@ [%@] Software: %@ Admin: %i", request, _machineType(),
                                    architectureLabel(), operatingSystemVersionString(), int(_isUserAdmin())) +
                         makeString("\n%@\n%@", preferences, crashes);

    // Shift ends the call here in either case. The clipboard needs a QGuiApplication, so without
    // one nothing is copied and no mail opens.
    if (held & Qt::ShiftModifier) {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(
                makeString("RECIPIENT: %@\n\nSUBJECT: %@\n\nCONTENT: %@", recipient, subject, body));
        return;
    }
    openMailURL(mailtoURL(recipient, subject, body));
}

// Maps a number to a mail or a page; page addresses come from the Info.plist, some with a
// fallback.
void Marlolib::openURL(int kind) const
{
    switch (kind) {
    case 1: sendSupportRequestMail(QString()); return;
    case 2: {
        const QString address = infoPlistString(QStringLiteral("FeedbackEmail"));
        openMailURL(mailtoURL(address.isEmpty() ? makerSupportAddress() : address,
                              makeString("%@ Beta Versions", appName()),
                              makeString("Hello\nI would like to test upcoming beta versions of %@.\nBye\n", appName())));
        return;
    }
    case 3: {
        QString page = infoPlistString(QStringLiteral("VendorProductPage"));
        if (page.isEmpty()) {
            // The page name is the first word of the application name in lower case, cut at a
            // blank and then at a hyphen: "Disk-Tool Pro" gives "disk".
            const QString word = appName().toLower().section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), 0, 0);
            page = makerWebsiteAddress() + word + QStringLiteral("/");
        }
        openPageText(page);
        return;
    }
    case 4: openPageText(infoPlistString(QStringLiteral("StoreProductPage"))); return;
    case 5: {
        const QString store = infoPlistString(QStringLiteral("StoreProductPage"));
        if (store.isEmpty()) openPageText(infoPlistString(QStringLiteral("AlternativetoProductPage")));
        else openPageText(QString(store).replace(QStringLiteral("https"), QStringLiteral("macappstore")) + QStringLiteral("&at=") + makerStoreToken());
        return;
    }
    case 6: {
        const QString page = infoPlistString(QStringLiteral("VelkoranetProductPage"));
        // With both keys empty, openPageText receives an empty text and does nothing.
        openPageText(page.isEmpty() ? infoPlistString(QStringLiteral("FilehorseProductPage")) : page);
        return;
    }
    default: return;
    }
}
