// The privileged helper tool's client: whether the tool is installed, current,
// responding and has Full Disk Access (cached per process), its installation
// (blessHelper), and the requests to swap a bundle, update one from a signed
// archive, back one up and install a package, each on a connection of its own
// instance.
//
// The tool listens on the socket of the setting "PrivilegedHelperSocketPath"
// (default HelperNames::defaultSocketPath(), in the system's runtime folder);
// the client talks only to a socket owned by root. The connection test carries
// the text of the setting "PrivilegedHelperConnectionTestParam".
#pragma once

#include "Platform/Error.h"
#include "Platform/XPCConnection.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PrivilegedInstallHelper {
public:
    // The percentage, or -1 each time the request waits for other installations.
    using ProgressBlock = std::function<void(double percent)>;

    // ---- the tool's state (class-wide, cached) ----
    static bool isInstalled();
    static bool isResponding();
    static bool isHavingFDA();
    static bool isNeedingFDA();
    static bool isWorking();
    static bool recheckHelperInstalled();
    static bool recheckWorkingInstallation();
    static bool isInstalledFullCheck();
    // Installs or updates the tool with the user's authorization; nothing means installed.
    static std::optional<Platform::Error> blessHelper();
    static QString description();
    static QString descriptionForErrorReports();
    static QString typeOfEvent(const Platform::XPCEvent &event);
    static QString _smjobdata();
    static QString _bundleVersionForCodeSignedItemAtURL(const QString &path);

    static QString socketPath();
    static QString connectionTestParam();
    // The program's own copy of the tool, from which it is installed.
    static QString bundledToolPath();
    static void setBundledToolPathForTesting(const QString &path);
    static void resetCachesForTesting();
    // Tests of the tool's users: the facts isWorking combines, instead of asking.
    struct Status {
        bool isInstalled = false;
        bool isResponding = false;
        bool isNeedingFDA = false;
        bool isHavingFDA = false;
    };
    using StatusProbe = std::function<Status()>;
    static void setStatusProbe(StatusProbe probe);

    // ---- requests (one instance, one connection) ----
    PrivilegedInstallHelper();
    ~PrivilegedInstallHelper();
    PrivilegedInstallHelper(const PrivilegedInstallHelper &) = delete;
    PrivilegedInstallHelper &operator=(const PrivilegedInstallHelper &) = delete;

    bool makeBackupOfApp(const QString &appPath, const QString &backupPath, bool useZipCompression);
    bool installPKGViaApplesInstaller(const QString &expectedAppPath, const QString &packagePath, bool unquarantine,
                                      const QString &downloadedFilePath, const ProgressBlock &progressBlock,
                                      std::optional<Platform::Error> *error);
    bool updateAppAtURL(const QString &installedPath, const QString &destinationPath, const QString &newBundlePath,
                        bool unquarantine, const ProgressBlock &progressBlock, std::optional<Platform::Error> *error);
    // The update of the installed bundle from a signed archive (the program's own
    // update): the tool checks the archive's EdDSA signature against the key of
    // the installed bundle's Info.plist, unpacks it and checks its bundle itself.
    // Errors as the swap's.
    bool updateAppFromSignedArchive(const QString &installedPath, const QString &archivePath, const QString &edSignature,
                                    bool unquarantine, const ProgressBlock &progressBlock, std::optional<Platform::Error> *error);

    std::shared_ptr<Platform::XPCConnection> connection() const;
    void setConnection(std::shared_ptr<Platform::XPCConnection> connection);
    double progress() const;
    void setProgress(double progress);

private:
    // The progress reset, the connection and the bookmark of the path (empty with
    // the error set when either is missing).
    QByteArray prepareRequest(const QString &path, const char *noBookmarkLog, std::optional<Platform::Error> *error);
    // Sends the request and waits for its reply, handing progress to the block.
    Platform::XPCEvent sendAndWait(const QVariantMap &request, const ProgressBlock &progressBlock);
    // A swap or an update from an archive: the reply as a result, its failure in *error.
    bool sendUpdate(const QVariantMap &request, const ProgressBlock &progressBlock, std::optional<Platform::Error> *error);
    void handleEvent(const Platform::XPCEvent &event);

    // Shared with reply handlers that may come after a request gave up waiting.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        double progress = 0;
        quint64 reports = 0;   // the progress messages received
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::shared_ptr<Platform::XPCConnection> m_connection;   // under m_shared->mutex
};
