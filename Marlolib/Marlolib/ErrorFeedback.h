// Telling the user about an error and letting them pass it on to support: the
// error-feedback alert (non-fatal, or fatal through the crash helper Tessivane and
// exit status 1), the problem-report and support mails, and the maker's fixed
// addresses. Mail links are "mailto:" URLs whose recipient, subject and body are
// each percent-encoded on their own.
#pragma once

#include <QString>

#include <optional>

// Optional methods through which the application tailors the library's mails; a
// method answering nothing counts as not implemented.
class MarlolibAppDelegate {
public:
    virtual ~MarlolibAppDelegate() = default;
    // The request text used when the caller gave none.
    virtual std::optional<QString> customSupportRequestText() const { return std::nullopt; }
    // The settings text attached when the user holds Option.
    virtual std::optional<QString> customSupportRequestPreferences() const { return std::nullopt; }
    // The application name in the mail subjects.
    virtual std::optional<QString> customSupportRequestAppName() const { return std::nullopt; }
};

namespace marlo {

// The application's delegate (none by default).
void setMarlolibAppDelegate(MarlolibAppDelegate *delegate);
MarlolibAppDelegate *marlolibAppDelegate();

// Shows the error with a way to mail it to support; any thread (the work runs on
// the main thread and the caller waits). Fatal: hands the report to the crash
// helper, waits for it and ends the process with exit status 1.
void alert_feedback(const QString &error, const QString &information, bool fatal);
void alert_feedback_nonfatal(const QString &error, const QString &information);
[[noreturn]] void alert_feedback_fatal(const QString &error, const QString &information);

// The maker's addresses: settings whose defaults are the built-in values
// ("marlolib_supportaddress", "marlolib_websiteaddress", "marlolib_storetoken").
QString makerSupportAddress();
QString makerWebsiteAddress();
QString makerStoreToken();

// "mailto:<recipient>?subject=<subject>&body=<body>", each part percent-encoded
// on its own (so "&", "=", "?" and "#" in a text stay text).
QString mailtoURL(const QString &recipient, const QString &subject, const QString &body);
// Opens an encoded mail link; a text that is no valid URL opens nothing. Answers
// whether the link was handed to the desktop.
bool openMailURL(const QString &mailURL);
// The first `limit` characters of an encoded link, never ending inside an escape
// nor inside the escapes of one character's UTF-8 bytes.
QString cutMailURL(const QString &mailURL, qsizetype limit);

// The information as the alert shows it: more than 400 characters are cut to 400
// followed by "  …\n(Remaining message omitted)".
QString clampedInformation(const QString &information);
// The crash helper's argument: the lower-case hexadecimal text of the UTF-8 bytes
// of the compact JSON object {"title", "message", "mailto"}.
QString crashHelperArgument(const QString &title, const QString &message, const QString &mailto);
// Where the crash helper lies: "<resources>/Tessivane.app/Contents/MacOS/Tessivane".
QString crashHelperPath();

// The system's version text ("Version 14.5.0").
QString operatingSystemVersionString();
// "Intel", "ARM (Rosetta)" or "ARM (Native)".
QString architectureLabel();
QString _machineType();
bool _isUserAdmin();

} // namespace marlo
