// The list of installed applications the program does not check: one walk over
// the scan folders on a background thread, handing one row per ignored
// application, with its reason, to a delegate on the main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// One row of the ignored-applications list.
struct IgnoredAppInfo {
    QString displayName;        // the bundle's file name with its extension
    QString appPath;
    QString version;            // the installed short version
    QString reasonForIgnoring;  // localised
    QByteArray iconData;        // the 40 x 40 icon as JPEG 2000; empty without an icon
    QString latestVersion;      // null unless the user excluded the application
    bool canBeRemovedFromIgnoreList = false;   // only for applications in "IgnoreApps"
};

// Called on the main thread, in this order: begin, one call per ignored application, finish.
class IgnoredAppScanDelegate {
public:
    virtual ~IgnoredAppScanDelegate() = default;
    virtual void scanDidBegin() = 0;
    virtual void scanDidFoundApp(const IgnoredAppInfo &app) = 0;
    virtual void scanDidFinish() = 0;
};

class IgnoredAppScanHelper {
public:
    // The delegate is held weakly: once it is gone, nothing more reaches it.
    void setIgnAppScanDelegate(const std::shared_ptr<IgnoredAppScanDelegate> &delegate) { m_delegate = delegate; }

    // Progress for the window: applications examined so far, and applications to
    // examine (growing folder by folder). Read without a lock.
    quint64 currentScanAppNumber() const { return m_current.load(); }
    quint64 allAppsNamberForScan() const { return m_total.load(); }

    // Runs one scan; call it off the main thread.
    void scanIgnoredApps();

    // The row of the application at the path, or nothing when it is not ignored.
    static std::optional<IgnoredAppInfo> getAppInfoAtPathIfIgnored(const QString &appPath);
    // The newest version the server database knows of the identifier and the
    // configuration does not ignore; the empty text when there is none.
    static QString getNewestVersionOfIgnoredApp(const QString &bundleIdentifier);

    // The server database's rows of one identifier (receiveInfoForApp:storeSettings:),
    // installed by the program; without it no newest version is known.
    using DatabaseQuery = std::function<QVariantList(const QString &bundleIdentifier, int storeSettings)>;
    static void setDatabaseQuery(DatabaseQuery query);
    static bool hasDatabaseQuery();

private:
    std::weak_ptr<IgnoredAppScanDelegate> m_delegate;
    std::atomic<quint64> m_current{0};
    std::atomic<quint64> m_total{0};
};
