// Every request to the product server: the machine identifier they carry, the
// form bodies, the database queries, the configuration-file download, the
// error-event queue, and the reports (the application report and the side
// reports: icons, Electron updaters, appcast addresses, missing versions, and the
// User-Agent check).
//
// A form body is a list of name "=" value pairs joined with "&", every value
// cleaned of ";" and "&" (so no value can add a field), the whole text
// percent-encoded as a URL query with "+" written as "%2B". The queries block
// their calling thread: never call them on the main thread.
#pragma once

#include "DataModel/ConfigFileEntry.h"
#include "DataModel/InfoDictionary.h"
#include "DataModel/ValueHelpers.h"
#include "Platform/HostFacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AppInfo;

// One entry of the product database as the server answers it ("CFBundleIdentifier",
// "CFBundleShortVersionString", "CFBundleVersion", "DuplicateCount", "Path1", ...).
using DBDictionary = QVariantMap;

// Form fields in the order they are sent.
using FormFields = QList<QPair<QString, QString>>;

class CGIInfoHelper {
public:
    // ---- Transport

    // Performs one form POST and answers the body; *status gets the HTTP status
    // (0 when no answer arrived). Replaceable so that a test can take over.
    using Fetcher = std::function<QByteArray(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status)>;
    static void setFetcher(Fetcher fetcher);   // an empty fetcher restores the built-in one
    // The built-in fetcher: HTTPSecurePOST (its issuer test over HTTPS).
    static QByteArray defaultFormPost(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status);

    // The backend's and the website's base addresses (ServiceSettings.h).
    static QUrl backendURL();
    static QUrl websiteURL();
    // The address of an endpoint below the base ("receive.cgi", "cgi-bin/iconreport.cgi")
    // with the fields, cleaned, as its query: the query is the form body.
    static QUrl requestURL(const QUrl &base, const QString &endpoint, const FormFields &fields);
    // The form body of the fields, as requestURL() puts it in the query.
    static QByteArray encodedFormBody(const FormFields &fields);
    // Posts the URL's query to the URL (through the fetcher); the body for HTTP
    // status 200, else a null array.
    static QByteArray post(const QUrl &url, int timeoutSeconds, int *status = nullptr);

    // The signature "s" of a request: HMAC-SHA1 of the cleaned bundle identifier
    // with the key kRequestSignatureKeyKey, as 40 lower-case hexadecimal digits.
    static QString requestSignature(const QString &cleanedBundleIdentifier);

    // ---- Machine identifier

    // Facts that name this computer; empty when unknown.
    using MachineFacts = Platform::MachineNamingFacts;
    // Reads the facts below the given root folder ("/" on a running system;
    // Platform::HostFacts::machineNamingFacts).
    static MachineFacts readMachineFacts(const QString &root = QStringLiteral("/"));
    // SHA-1 (40 lower-case hexadecimal digits) of the first non-empty fact in the
    // order hardware address, UUID, serial number, machine id; empty when none.
    static QString machineIdentifierFromFacts(const MachineFacts &facts);
    // The machine identifier sent with requests, computed once per process. When
    // no fact can be read it is made from a random identifier kept in the
    // settings ("GeneratedMachineIdentifier"); the program never stops for it.
    static QString uniqueIdentifierForDB();
    // A program's own way to name this computer (the installer programs); asked
    // once, before the facts above, when the identifier is first needed. An empty
    // answer falls back to the facts. An empty function removes it.
    static void setMachineIdentifierSource(std::function<QString()> source);
    static bool hasMachineIdentifierSource();

    // ---- Database queries

    // "receive.cgi": the database entries of one application (5 s). A prefetched
    // answer for the same store setting is answered without a request. Nothing
    // when the request failed or the answer is no JSON array.
    static std::optional<QVariantList> receiveInfoForApp(const QString &bundleIdentifier, quint8 storeSettings);
    // "receive_array.cgi": the entries of many applications (bundle identifier →
    // store setting text "0" or "1"; 120 s), answered zlib- or gzip-compressed,
    // grouped by "CFBundleIdentifier" in answer order; empty on failure. An answer
    // that inflates beyond the setting kDatabaseAnswerLimitKey is refused (error
    // event 103 with its size).
    static QMap<QString, QVariantList> receiveInfoForApps(const QVariantMap &storeSettingsByBundleIdentifier);
    // The most bytes an inflated "receive_array.cgi" answer may have, a few times
    // the largest real answer (a chunk of 650 applications).
    static constexpr qint64 kDefaultDatabaseAnswerLimit = 8 * 1024 * 1024;
    static qint64 databaseAnswerLimit();
    // "receive_date.cgi": the release-date entries of one version (5 s).
    static std::optional<QVariantList> receiveDateForApp(const QString &bundleIdentifier, const QString &svs,
                                                         const QString &bv);
    // "receive_name.cgi": the entries of one application without a store setting (5 s).
    static std::optional<QVariantList> receiveNameForApp(const QString &bundleIdentifier);

    // Posts "configfile.cgi" (b: build number, u: machine identifier; 20 s) and answers
    // the response body, or a null array when the request failed or the status was not 200.
    static QByteArray downloadConfigFile();

    // ---- Error events

    // Shows the event as a user notification when the setting
    // "HiddenOptionDisplayNotificationsForErrorEvents" is on; then, when error
    // reports are allowed ("AllowErrorreports"), queues it in the setting
    // "ErrorEvents" unless an event of the same code and details was queued
    // before, and starts sending. Any thread; returns at once.
    static void collectErrorEvent(int code, const QVariantMap &info);
    // Sends the queued events, one "errorreport.cgi" post each, 1 s apart, on a
    // background queue. An event leaves the queue only once the server answered
    // its post; after a post that got no answer the rest wait for the next send.
    // Nothing happens while offline or while a send is already running (that
    // send takes newly queued events too).
    static void _sendErrorReports();

    // The queue line of an event: "errorCode %03i info: %@ occurredAt: %@
    // occurredFor: %@ occurredWith: %@".
    static QString errorEventText(int code, const QString &infoText, const QDateTime &date);
    // The info dictionary as compact JSON, or the failure's description. A text in
    // it longer than kErrorEventDetailLimit characters is cut to that length, its
    // end saying how long it was; a whole info text longer than kErrorEventInfoLimit
    // is cut the same way.
    static QString errorEventInfoText(const QVariantMap &info);
    static constexpr qsizetype kErrorEventDetailLimit = 2048;
    static constexpr qsizetype kErrorEventInfoLimit = 8192;
    // The queue holds at most kErrorEventQueueCount events and kErrorEventQueueLimit
    // characters; an event beyond either waits to be collected again once the queue
    // has room. A queue beyond these bounds (from an older build) is cut back to
    // them, the oldest events kept, each longer than kErrorEventInfoLimit plus 512
    // characters cut to that.
    static constexpr qsizetype kErrorEventQueueCount = 100;
    static constexpr qsizetype kErrorEventQueueLimit = 256 * 1024;

    // ---- Reports
    //
    // Each returns at once and posts on a background queue (the application report
    // first runs its checks, and possibly a release test, on the calling thread:
    // call it from a background thread). Markers keep every report to once per
    // build or application: "AIT_<bid><bv><svs>" and "IAS|<bid>" in the persistent
    // cache, "IST_", "BRT_", "SRT2_" and "MVR2_" settings.

    // The application report ("submit2.cgi") of an installed build with ignore
    // status 0. appInfo may be null (fields from the record are then empty or 0).
    static void sendInfoForApp(const QString &appPath, const InfoDictionary &infoPlist, bool isMASApp, bool debugForceSend,
                               const ConfigFileEntry &appEntry, const std::shared_ptr<AppInfo> &appInfo);
    static void _sendInfoForApp(const QString &appPath, const InfoDictionary &infoPlist, bool isMASApp, bool debugForceSend,
                                const ConfigFileEntry &appEntry, const std::shared_ptr<AppInfo> &appInfo, int ignoreStatus);
    // The application report of an application the scan ignores, once per bundle
    // identifier. An empty infoPlist is read from the bundle.
    static void sendInfoForIgnoredApp(const QString &appPath, const QString &provisionalBid, const InfoDictionary &infoPlist,
                                      bool isMASApp, const std::optional<ConfigFileEntry> &appEntry, int ignoreStatus);
    // The icons of applications the product website lacks ("iconreport.cgi");
    // unforced, only every 20th call (the first included) does anything.
    static void sendIconReport(const QList<std::shared_ptr<AppInfo>> &apps, bool force);
    // An Electron application's "app-update.yml" ("electronreport.cgi"), once per application.
    static void sendElectronReport(const InfoDictionary &infoPlist, const QString &appPath);
    // The appcast addresses found in the application ("sparklereport.cgi"), once
    // per version; feedToIgnore (or null) is left out.
    static void sendSparkleReport(const InfoDictionary &infoPlist, const QString &appPath, const QString &feedToIgnore);
    // Error event 123 when the database knows versions of an application that has
    // none, once per application.
    static void sendMissingVersionReport(const QString &appPath, const InfoDictionary &infoPlist);
    // Asks the product website which User-Agent arrived ("useragent.cgi"); an
    // altered one is shown to the user and kept in "HaveDamagedUserAgent".
    static void verifyUserAgent();

    // The parts of the application report, for callers and tests.
    // A report value: cleaned, then cleanedForSendingToDB, then trimmed.
    static QString reportValue(const QVariant &value);
    // A text sent as a value of its own ("input", "iconreport3", ...): every
    // character other than an ASCII letter or digit as "%XX" of its UTF-8 bytes.
    static QString encodedReportValue(const QString &text);
    // The install path "g": the home folder as "~", without a leading
    // "/Applications/", only the last component when 251 characters or longer.
    static QString installPathForSendingToDB(const QString &appPath);
    // Whether "q" and "r" are sent empty: a signing authority known to sign
    // altered copies, or a signing date more than 2 days after or 4 days before
    // a plausible release date.
    static bool shouldRemoveCodePartOfSubmission(const QString &signingAuthority, const QDateTime &signingDate,
                                                 const QDateTime &releaseDate);
    // The shipped list of bundle identifiers whose icons the website has: the
    // resource "bidswithicon.txt.encr" (XZ-compressed, then XORed with the key of
    // kIconListKeyKey), one Mac OS Roman line per identifier. setIconListFile()
    // names another file (tests); an empty path goes back to the resource.
    static QStringList iconListFromData(const QByteArray &scrambled);
    static QByteArray iconListKey();
    static void setIconListFile(const QString &path);

    // Whether the computer is online (default: a network interface other than the
    // loopback one is up). Replaceable for tests and for the host facts.
    static void setOnlineTest(std::function<bool()> test);
    static bool hasOnlineTest();
    static bool isOnline();
    // Shows the notification of an error event (title, body); by default the
    // program's user notifications (always shown). Replaceable for tests.
    static void setErrorEventNotifier(std::function<void(const QString &title, const QString &body)> notifier);
    static bool hasErrorEventNotifier();
};

