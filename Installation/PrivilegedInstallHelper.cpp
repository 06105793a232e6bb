/*
 * Asks a privileged helper tool for work that needs root and keeps track of whether that tool can
 * be used. The class-wide part compares the installed tool with the bundled copy, installs it if
 * they differ, and sends a test message whose numeric answer tells both whether it responds and
 * whether it has Full Disk Access; these answers are cached under classMutex. An instance owns one
 * connection: a public request makes a bookmark, sends a typed dictionary through sendAndWait and
 * turns the reply into a result or an error. Events and replies meet the waiting request in
 * m_shared, under its mutex.
 */
#include "Installation/PrivilegedInstallHelper.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Authorization.h"
#include "Platform/Bookmark.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/EmbeddedInfoPlist.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"
#include "Platform/ServiceManagement.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlo;
using Platform::Error;
using Platform::XPCEvent;

namespace {

// The class-wide caches, under one lock.
QMutex classMutex;
// Empty means not checked yet. A false answer is kept just like a true one, until a recheck or a
// reset.
std::optional<bool> cachedInstalled;
// The tool's answer to the connection test: 0 for no usable answer, 1 or more when it responds, 2
// or more when it also has Full Disk Access. Empty means that no test has finished since the last
// reset.
std::optional<qint64> cachedResponse;
QString bundledToolOverride;
PrivilegedInstallHelper::StatusProbe statusProbe;

// Seconds between looks at a waiting request. The condition variable usually wakes the waiter
// sooner; the interval bounds how late a time limit is noticed.
constexpr double kPollInterval = 0.2;
constexpr double kConnectionTestLimit = 30.0;

// These texts go into the "type" field by which a request says what it wants, so they form part of
// the protocol with the tool and cannot be changed on this side alone.
const char *kSwapType = "updateAppAtURL:destinationAppURL:updateURL:progressBlock:";
const char *kSignedArchiveType = "updateAppAtURL:fromSignedArchive:progressBlock:";
const char *kPackageType = "installPKGViaApplesInstaller:";
const char *kBackupType = "makeBackupOfApp:to:";

// lstat does not follow a symbolic link, so a link whose target is gone still counts as present. A
// leftover of a broken installation therefore shows up in the checks and reports.
bool fileExistsNoFollow(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Gives "(null)" before a finished test, which keeps that case apart from "0", a test without a
// usable answer. It takes classMutex itself, so the caller must not hold it.
QString cachedResponseText()
{
    QMutexLocker lock(&classMutex);
    return cachedResponse ? QString::number(*cachedResponse) : QStringLiteral("(null)");
}

QString listingOf(const QString &folder)
{
    QStringList lines;
    for (const QString &name : Platform::FileManager::defaultManager()->contentsOfDirectory(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        lines << makeString("%@: %@", path, Platform::describe(Platform::FileManager::defaultManager()->attributesOfItem(path)));
    }
    return lines.join(QLatin1Char('\n'));
}

// The programs of the bundle that may talk to the tool.
QStringList clientExecutables()
{
    // The running program comes first and is listed without a check. The fixed paths of the bundle
    // follow only if they are executable and not listed yet, so the main program does not appear
    // twice when it is the one running.
    QStringList executables{Platform::executablePath()};
    const QString bundle = Platform::Bundle::main()->bundlePath();
    for (const QString &relative : {QStringLiteral("/Contents/MacOS/Velkora"), QStringLiteral("/Contents/Resources/velkora_install"),
                                    QStringLiteral("/Contents/Resources/VelkoraInstallHelper.app/Contents/MacOS/VelkoraInstallHelper")}) {
        const QString path = bundle + relative;
        if (QFileInfo(path).isExecutable() && !executables.contains(path)) executables << path;
    }
    return executables;
}

} // namespace

// ---- names and settings ----

QString PrivilegedInstallHelper::socketPath()
{
    // An unset and an empty setting both lead to the default. The result goes to the connecting
    // code and to the tool's start arguments, since both ends must use the same socket.
    const QString configured = defaultString(QStringLiteral("PrivilegedHelperSocketPath"));
    return configured.isEmpty() ? HelperNames::defaultSocketPath() : configured;
}

QString PrivilegedInstallHelper::connectionTestParam()
{
    const QString configured = defaultString(QStringLiteral("PrivilegedHelperConnectionTestParam"));
    return configured.isEmpty() ? HelperNames::defaultConnectionTestParam() : configured;
}

QString PrivilegedInstallHelper::bundledToolPath()
{
    {
        // The inner block gives the lock back before the bundle is asked. Because this function
        // takes classMutex, and QMutex is not recursive by default, code that holds the lock must
        // not call it.
        QMutexLocker lock(&classMutex);
        if (!bundledToolOverride.isEmpty()) return bundledToolOverride;
    }
    return Platform::Bundle::main()->bundlePath() + QLatin1Char('/') + HelperNames::bundledToolRelativePath();
}

// An empty path brings back the bundle's own copy. The cached installation state is left as it
// was, so a test that has already asked isInstalled also needs resetCachesForTesting.
void PrivilegedInstallHelper::setBundledToolPathForTesting(const QString &path)
{
    QMutexLocker lock(&classMutex);
    bundledToolOverride = path;
}

// Forgets both cached answers, so that the next question is checked anew. The tool path override
// and the status probe stay in place.
void PrivilegedInstallHelper::resetCachesForTesting()
{
    QMutexLocker lock(&classMutex);
    cachedInstalled.reset();
    cachedResponse.reset();
}

// ---- state ----

QString PrivilegedInstallHelper::_bundleVersionForCodeSignedItemAtURL(const QString &path)
{
    // The version is read from the Info.plist embedded in the executable. An empty result stands
    // for a missing file, a missing plist or a missing version alike; only the missing file leaves
    // no log line, as that is the normal state before the first installation.
    const QVariantMap info = Platform::embeddedInfoPlist(path);
    if (info.isEmpty()) {
        if (QFileInfo::exists(path)) xq_log_level(3, "SecStaticCodeCreateWithPath() error for %@: %d", path, -67062);
        return {};
    }
    const QString version = info.value(QStringLiteral("CFBundleVersion")).toString();
    if (version.isEmpty()) xq_log_level(3, "SecCodeCopySigningInformation() error for %@: %d", path, -67062);
    return version;
}

// Installed means that the system knows the job and that the program it starts has the same
// version as the bundled copy. The comparison is for equality, not order: with "12" installed and
// "13" bundled, or the reverse, the answer is false and blessHelper installs the bundled tool. The
// files on disk are only recorded for diagnosis and do not change the result. The cache is neither
// read nor written here.
bool PrivilegedInstallHelper::isInstalledFullCheck()
{
    const QString label = HelperNames::label();
    const std::optional<QVariantMap> job = Platform::SMJobCopyDictionary(label);
    const bool plistPresent = fileExistsNoFollow(Platform::SMJobPropertyListPath(label));
    const bool toolPresent = fileExistsNoFollow(Platform::SMPrivilegedToolPath(label));
    bool installed = false;
    const QString now = Platform::describeDate(Platform::Clock::now());
    if (job) {
        // The first program argument is the path of the tool. A job without arguments gives an
        // empty path here rather than a failure.
        const QString installedTool = job->value(QStringLiteral("ProgramArguments")).toList().value(0).toString();
        const QString installedVersion = _bundleVersionForCodeSignedItemAtURL(installedTool);
        const QVariantMap bundledInfo = Platform::embeddedInfoPlist(bundledToolPath());
        const QString bundledVersion = bundledInfo.value(QStringLiteral("CFBundleVersion")).toString();
        // Without the test for an empty text, two unreadable versions would compare as equal and
        // pass for a current installation.
        installed = !installedVersion.isEmpty() && installedVersion == bundledVersion;
        // The first number after the versions is an error flag, 0 when installed and 1 when not,
        // the opposite of the value logged below.
        setDefaultString(QStringLiteral("privilegedInstallHelperJobDataINFO"),
                         makeString("%@:%@|%@||%@|%@|%@|%i|%i|%i", now, Platform::describe(*job), installedVersion,
                                    bundledToolPath(), Platform::describe(bundledInfo), bundledVersion, installed ? 0 : 1,
                                    plistPresent, toolPresent));
    } else {
        setDefaultString(QStringLiteral("privilegedInstallHelperJobDataINFO"),
                         makeString("%@:NULL%i-%i-%i", now, 1, toolPresent, plistPresent));
    }
    log_to_prefs(makeString("Info: PrivilegedInstallHelper->isInstalled %i", installed));
    return installed;
}

bool PrivilegedInstallHelper::recheckHelperInstalled()
{
    // The check runs before the lock is taken, because it calls bundledToolPath, which locks
    // classMutex itself; holding the lock here would deadlock.
    const bool installed = isInstalledFullCheck();
    QMutexLocker lock(&classMutex);
    cachedInstalled = installed;
    return installed;
}

// Answers from the cache and runs the full check only when that is empty. blessHelper does not
// update the cache, so after an installation recheckHelperInstalled must run before this function
// can change its answer. Two threads that find the cache empty may both check, which costs time
// but does no harm to the result.
bool PrivilegedInstallHelper::isInstalled()
{
    {
        QMutexLocker lock(&classMutex);
        if (cachedInstalled) return *cachedInstalled;
    }
    return recheckHelperInstalled();
}

// Sends the test message on a temporary connection and blocks until the answer or the time limit.
// A failure of whatever kind is cached as 0, so isResponding then stays false without another
// attempt until this function runs again or the cache is reset.
bool PrivilegedInstallHelper::recheckWorkingInstallation()
{
    {
        QMutexLocker lock(&classMutex);
        cachedResponse.reset();
    }
    auto connection = Platform::XPCConnection::createMachService(HelperNames::label(), socketPath(), true);
    // Connection events are ignored on purpose: the outcome is decided by the reply handler or the
    // time limit alone.
    connection->setEventHandler([](const XPCEvent &) {});
    connection->activate();

    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        XPCEvent reply;
    };
    // The state is shared with the reply handler because that may still run after this function
    // has given up and returned; a local on the stack would be gone by then.
    auto wait = std::make_shared<Wait>();
    connection->sendMessageWithReply({{QStringLiteral("type"), QStringLiteral("testConnection:")},
                                      {QStringLiteral("param"), connectionTestParam()}},
                                     [wait](const XPCEvent &event) {
                                         std::lock_guard<std::mutex> lock(wait->mutex);
                                         wait->reply = event;
                                         wait->done = true;
                                         wait->cv.notify_all();
                                     });
    // The shorter of the two limits counts: with a silence limit of 10 seconds the test ends after
    // about 10, with 600 after about 30. The poll interval can add up to 0.2 seconds.
    const auto limit = std::chrono::duration<double>(qMin(kConnectionTestLimit, InstallToolLimits::silenceLimitSeconds()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    // Preset to the timeout, so that a loop that ends without a reply needs no case of its own.
    XPCEvent reply{XPCEvent::Kind::TimedOut, {}, QStringLiteral("no answer within the time limit")};
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        while (!wait->done && std::chrono::steady_clock::now() < deadline)
            wait->cv.wait_for(lock, std::chrono::duration<double>(kPollInterval));
        if (wait->done) reply = wait->reply;
    }
    connection->cancel();

    // Only a dictionary carries an answer; other kinds of event count as 0. A dictionary without
    // "reply" also gives 0, because an invalid QVariant converts to 0.
    const qint64 answer = reply.kind == XPCEvent::Kind::Dictionary
                              ? qint64(qint32(reply.dictionary.value(QStringLiteral("reply")).toLongLong()))
                              : 0;
    {
        QMutexLocker lock(&classMutex);
        cachedResponse = answer;
    }
    log_to_prefs(makeString("Info: PrivilegedInstallHelper->recheckWorkingInstallation %i", int(answer)));
    setDefaultInt(QStringLiteral("cachedConnectionTestResponseValue"), answer);
    setDefaultString(QStringLiteral("cachedConnectionTestResponseDate"), shortDateAndTimeString(Platform::Clock::now()));
    return answer >= 1;
}

// Uses the cached answer if there is one, even a 0, and otherwise runs the blocking test. The
// value is copied out and the lock released first, since recheckWorkingInstallation takes the same
// lock.
bool PrivilegedInstallHelper::isResponding()
{
    std::optional<qint64> answer;
    {
        QMutexLocker lock(&classMutex);
        answer = cachedResponse;
    }
    const bool cached = answer.has_value();
    bool responding = cached ? *answer >= 1 : recheckWorkingInstallation();
    log_to_prefs(makeString("Info: PrivilegedInstallHelper->isResponding %i (%@)", responding,
                            cached ? QStringLiteral("cached") : QStringLiteral("uncached")));
    return responding;
}

// True only when both this program and the tool have Full Disk Access. An answer of 1 means a tool
// that responds without it: isResponding gives true and this gives false. The access of the tool
// is as old as the cached test, while the program's own is asked for on each call.
bool PrivilegedInstallHelper::isHavingFDA()
{
    std::optional<qint64> answer;
    {
        QMutexLocker lock(&classMutex);
        answer = cachedResponse;
    }
    const bool cached = answer.has_value();
    if (!cached) {
        recheckWorkingInstallation();
        QMutexLocker lock(&classMutex);
        answer = cachedResponse;
    }
    const bool ours = Platform::SystemFacts::hasFullDiskAccess();
    // The cache can be empty again here if another thread has started a new test in between; that
    // counts as no access.
    const bool tools = answer.value_or(0) >= 2;
    log_to_prefs(makeString("Info: PrivilegedInstallHelper->isHavingFDA A:%i H:%i (%@)", ours, tools,
                            cached ? QStringLiteral("cached") : QStringLiteral("uncached")));
    return tools && ours;
}

// Access is needed unless the hidden setting is set to something other than 0. isWorking then no
// longer asks isHavingFDA.
bool PrivilegedInstallHelper::isNeedingFDA()
{
    return defaultInt(QStringLiteral("HiddenOptionDontRequireFullDiskAccessForHelper")) == 0;
}

void PrivilegedInstallHelper::setStatusProbe(StatusProbe probe)
{
    QMutexLocker lock(&classMutex);
    statusProbe = std::move(probe);
}

// Combines the separate facts into the one answer whether requests can be sent. The order matters
// for time: without an installed tool the evaluation stops before the connection test, which can
// block for up to about 30 seconds, and isHavingFDA normally reuses the answer that isResponding
// has just cached.
bool PrivilegedInstallHelper::isWorking()
{
    StatusProbe probe;
    {
        QMutexLocker lock(&classMutex);
        // The probe is copied and called without the lock, so it may itself use the functions of
        // this class that take classMutex.
        probe = statusProbe;
    }
    if (probe) {
        const Status s = probe();
        return s.isInstalled && s.isResponding && (!s.isNeedingFDA || s.isHavingFDA);
    }
    return isInstalled() && isResponding() && (!isNeedingFDA() || isHavingFDA());
}

QString PrivilegedInstallHelper::description()
{
    const QString label = HelperNames::label();
    return makeString("Installed %i %i CachedResponse %@ Unsupported %li",
                      fileExistsNoFollow(Platform::SMJobPropertyListPath(label)),
                      fileExistsNoFollow(Platform::SMPrivilegedToolPath(label)), cachedResponseText(),
                      long(defaultInt(QStringLiteral("HiddenOptionDontRequireFullDiskAccessForHelper"))));
}

// A compact form for error reports. With both files present, a test answer of 2, Full Disk Access
// and an administrator it reads "LDex1_PHTex1_cachedResponse2_FDA1_admin1"; LDex is the job's
// property list and PHTex the tool. It reads the cached answer without starting a test, so it does
// not wait for the tool.
QString PrivilegedInstallHelper::descriptionForErrorReports()
{
    const QString label = HelperNames::label();
    const bool evil = defaultInt(QStringLiteral("HiddenOptionDontRequireFullDiskAccessForHelper")) != 0;
    return makeString("LDex%i_PHTex%i_cachedResponse%@_FDA%i_admin%i%@",
                      fileExistsNoFollow(Platform::SMJobPropertyListPath(label)),
                      fileExistsNoFollow(Platform::SMPrivilegedToolPath(label)), cachedResponseText(),
                      Platform::SystemFacts::hasFullDiskAccess(), QZHostInformation::isUserAdmin(),
                      evil ? QStringLiteral("_EVILOPTION!EVILOPTION!") : QString());
}

QString PrivilegedInstallHelper::typeOfEvent(const XPCEvent &event)
{
    if (event.kind == XPCEvent::Kind::Dictionary) return QStringLiteral("XPC_TYPE_DICTIONARY");
    return event.typeName();
}

QString PrivilegedInstallHelper::_smjobdata()
{
    const std::optional<QVariantMap> job = Platform::SMJobCopyDictionary(HelperNames::label());
    const QVariant value = job ? QVariant(*job) : QVariant();
    return makeString("%@\n_\n%@", value, value);
}

// Installs the bundled tool unless the same version is already there, in which case no
// authorization is asked for. Otherwise authorization is obtained first, then the job is
// installed, and each failure becomes the returned error. Afterwards the real state is read again,
// whichever way was taken, since it can still turn the result into an error. Both the
// authorization and the installation are given the silence limit, so the call can block for a long
// time.
std::optional<Error> PrivilegedInstallHelper::blessHelper()
{
    const QString label = HelperNames::label();
    std::optional<Error> result;
    const bool current = isInstalledFullCheck();
    if (current) {
        setDefaultString(QStringLiteral("privilegedInstallHelperInstallINFO"), QStringLiteral("NONEED"));
    } else {
        QString info;
        std::unique_ptr<Platform::Authorization> authorization;
        Platform::OSStatus status = Platform::Authorization::create(&authorization);
        // The rights are asked for only if the authorization could be created; status then holds
        // the first failure of the two steps, and one test covers both.
        if (status == Platform::errAuthorizationSuccess)
            status = authorization->copyRights(QString::fromLatin1(Platform::kSMRightBlessPrivilegedHelper), true,
                                               InstallToolLimits::silenceLimitMilliseconds());
        if (status != Platform::errAuthorizationSuccess) {
            xq_log_level(3, "Error: user has not successfully authorized for helper installation: %i", status);
            result = Error(QStringLiteral("auth"), 666);
            info = QStringLiteral("AuthorizationCreate!=errAuthorizationSuccess");
        } else {
            const bool plistPresent = fileExistsNoFollow(Platform::SMJobPropertyListPath(label));
            const bool toolPresent = fileExistsNoFollow(Platform::SMPrivilegedToolPath(label));
            // Files without a matching job are only logged. The installation goes on and may
            // replace them.
            if (plistPresent || toolPresent)
                xq_log_level(3, "Error: it seems our helper is installed on disk (%i|%i) although SMJobCopyDictionary() claims otherwise.",
                             plistPresent, toolPresent);
            // The tool is started with the socket and the test text that the client uses itself,
            // and with the user's id and the programs that are to be its clients. A new value that
            // both ends must agree on belongs in this list.
            QStringList arguments{QStringLiteral("--socket"), socketPath(), QStringLiteral("--client-user"),
                                  QString::number(::getuid()), QStringLiteral("--param"), connectionTestParam(),
                                  QStringLiteral("--mac-root"),
                                  Platform::macRoot().isEmpty() ? QStringLiteral("/") : Platform::macRoot()};
            QString bundle = bundledToolPath();
            // Cuts the relative path and the slash before it, which leaves the bundle: a relative
            // path of 40 characters removes 41. A path set for testing must therefore end in the
            // same relative path, or the cut falls in the wrong place.
            bundle.chop(HelperNames::bundledToolRelativePath().size() + 1);
            arguments << QStringLiteral("--bundle") << bundle;
            for (const QString &exe : clientExecutables()) arguments << QStringLiteral("--client-executable") << exe;
            QString output;
            const std::optional<Error> blessError =
                Platform::SMJobBless({label, bundledToolPath(), arguments}, authorization.get(), &output,
                                     InstallToolLimits::silenceLimitMilliseconds());
            if (!blessError) info = QStringLiteral("SMJobBless");
            else {
                result = blessError;
                info = makeString("!SMJobBless%@", blessError->description());
            }
            authorization->free(true);
        }
        setDefaultString(QStringLiteral("privilegedInstallHelperInstallINFO"), info);
    }
    setDefaultString(QStringLiteral("privilegedInstallHelperPostSMINFO"), _smjobdata());
    if (userDefaults) userDefaults->synchronize();
    // Asked again because the installation may have changed everything read before it.
    const std::optional<QVariantMap> job = Platform::SMJobCopyDictionary(label);
    const bool toolPresent = fileExistsNoFollow(Platform::SMPrivilegedToolPath(label));
    const bool plistPresent = fileExistsNoFollow(Platform::SMJobPropertyListPath(label));
    setDefaultString(QStringLiteral("privilegedInstallHelperBugHandling"),
                     makeString("%@ %i %i", job ? QVariant(*job) : QVariant(), toolPresent, plistPresent));
    // A tool on disk with neither a job nor a property list is a half-removed installation that
    // cannot be started. This is reported as error 123 even if the steps above succeeded, and it
    // replaces an earlier error.
    if (!job && toolPresent && !plistPresent) result = Error(QString(), 123);
    setDefaultString(QStringLiteral("privilegedInstallHelperReturnErr"),
                     result ? result->description() : QStringLiteral("(null)"));
    return result;
}

// ---- requests ----

PrivilegedInstallHelper::PrivilegedInstallHelper()
{
    m_connection = Platform::XPCConnection::createMachService(HelperNames::label(), socketPath(), true);
    // The handler holds no strong reference: the connection ends with the instance.
    m_connection->setEventHandler([this](const XPCEvent &event) { handleEvent(event); });
    m_connection->activate();
}

// The connection is taken out under the lock but cancelled after it is released. handleEvent locks
// the same mutex, so cancelling with the lock held could deadlock with an event being delivered.
PrivilegedInstallHelper::~PrivilegedInstallHelper()
{
    std::shared_ptr<Platform::XPCConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        connection.swap(m_connection);
    }
    if (connection) connection->cancel();
}

// Handles what arrives outside a reply. An interruption is shown to the user and keeps the
// connection, an invalid connection is dropped for good, and a progress message is stored for
// sendAndWait to pick up.
void PrivilegedInstallHelper::handleEvent(const XPCEvent &event)
{
    switch (event.kind) {
    case XPCEvent::Kind::ConnectionInterrupted:
        xq_log_level(3, "XPC_ERROR_CONNECTION_INTERRUPTED");
        showUserMessage(QStringLiteral("HelperConnectionInterrupted"), QString(),
                        localized(QStringLiteral("Velkora encountered a system error (XPC_ERROR_CONNECTION_INTERRUPTED). Please try again.")));
        break;
    case XPCEvent::Kind::ConnectionInvalid: {
        // The request that waits fails with its own error; the program goes on.
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            // From here on new requests of this instance fail at once for want of a connection. A
            // request under way is not disturbed, as it holds a reference of its own. The folders
            // are listed after the lock is released, so that reading the disk does not hold up the
            // waiter.
            m_connection.reset();
            m_shared->changed.notify_all();
        }
        xq_log_level(3, "%@", makeString("XPC_ERROR_CONNECTION_INVALID: \n\n%@\n\n%@\n\n%@",
                                         listingOf(Platform::macPath(QStringLiteral("/Library/PrivilegedHelperTools"))),
                                         listingOf(Platform::macPath(QStringLiteral("/Library/LaunchDaemons"))), _smjobdata()));
        break;
    }
    case XPCEvent::Kind::TimedOut:
        xq_log_level(3, "Unexpected XPC connection error %@", event.errorDescription);
        break;
    case XPCEvent::Kind::Dictionary:
        if (event.dictionary.value(QStringLiteral("type")).toString() == QLatin1String("progress")) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->progress = event.dictionary.value(QStringLiteral("value")).toDouble();
            // Counting the messages makes a repeated value visible: two reports of -1 in a row
            // leave progress unchanged but raise the counter.
            ++m_shared->reports;
            m_shared->changed.notify_all();
        } else {
            xq_log_level(3, "Error: unknown XPC message: %@", event.dictionary.value(QStringLiteral("type")));
        }
        break;
    }
}

// Returns a shared reference, so the connection stays alive for the caller even if an event resets
// the member meanwhile.
std::shared_ptr<Platform::XPCConnection> PrivilegedInstallHelper::connection() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_connection;
}

// Affects later requests only; one that is already waiting keeps the connection it started with.
void PrivilegedInstallHelper::setConnection(std::shared_ptr<Platform::XPCConnection> connection)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_connection = std::move(connection);
}

double PrivilegedInstallHelper::progress() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->progress;
}

// Neither raises the report counter nor wakes a waiter, so a value set here is not handed to a
// progress block by itself.
void PrivilegedInstallHelper::setProgress(double progress)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->progress = progress;
}

// Blocks the calling thread until the reply, the loss of the connection or the silence limit, and
// returns each of these as an event, so callers need only test for a dictionary. Progress blocks
// run on the calling thread.
XPCEvent PrivilegedInstallHelper::sendAndWait(const QVariantMap &request, const ProgressBlock &progressBlock)
{
    // Both fields are guarded by the mutex in Shared, the one that the condition variable waits
    // with.
    struct Reply {
        bool done = false;
        XPCEvent event;
    };
    auto reply = std::make_shared<Reply>();
    std::shared_ptr<Platform::XPCConnection> connection = this->connection();
    if (!connection) return XPCEvent{XPCEvent::Kind::ConnectionInvalid, {}, QStringLiteral("no connection")};
    const QString type = request.value(QStringLiteral("type")).toString();
    std::shared_ptr<Shared> shared = m_shared;
    // The handler captures shared pointers and the type by value but not the instance, so a reply
    // that comes late, even after the instance is gone, still writes to valid memory.
    connection->sendMessageWithReply(request, [shared, reply, type](const XPCEvent &event) {
        if (event.kind == XPCEvent::Kind::ConnectionInvalid) {
            if (type == QLatin1String(kBackupType)) xq_log_level(3, "XPC_ERROR_CONNECTION_INVALID error...\n");
            else if (type == QLatin1String(kPackageType)) xq_log_level(3, "Error: installPKGViaApplesInstaller XPC_ERROR_CONNECTION_INVALID error");
            else xq_log_level(3, "Error: updateAppAtURL XPC_ERROR_CONNECTION_INVALID error");
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        reply->event = event;
        reply->done = true;
        shared->changed.notify_all();
    });

    // Polls every 0.2 s; gives up after the silence limit without reply or progress.
    // A report that the request waits for other installations is progress too,
    // each time it comes: the line it waits in moves.
    const auto silence = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(InstallToolLimits::silenceLimitSeconds()));
    auto lastSign = std::chrono::steady_clock::now();
    double handedOn = 0;
    std::unique_lock<std::mutex> lock(shared->mutex);
    // Reports counted before this point belong to earlier requests of the instance and are not
    // handed on.
    quint64 reports = shared->reports;
    for (;;) {
        // The reply is looked at before the progress, so a last percentage that arrives together
        // with it may not reach the block.
        if (reply->done) return reply->event;
        // A new report counts if its value differs from the last one handed on or is negative.
        // After 12.5, a second 12.5 is skipped and does not extend the wait, while -1 followed by
        // -1 is handed on twice if each is seen in its own pass. Without a block no report extends
        // the wait, so the silence limit then bounds the whole request.
        if (progressBlock && shared->reports != reports
            && (std::abs(shared->progress - handedOn) >= 0.000001 || shared->progress < 0)) {
            handedOn = shared->progress;
            lastSign = std::chrono::steady_clock::now();
            // The block runs with the mutex held. It must be quick and must not call progress,
            // setProgress or connection of this instance, which lock the same mutex.
            progressBlock(handedOn);
        }
        reports = shared->reports;
        if (std::chrono::steady_clock::now() - lastSign >= silence) {
            // Released for the cancel because the event and reply handlers need this mutex to
            // finish.
            lock.unlock();
            // Cancelling ends the connection: the late reply is dropped.
            connection->cancel();
            lock.lock();
            reply->done = true;
            return XPCEvent{XPCEvent::Kind::TimedOut, {}, QStringLiteral("no reply within the time limit")};
        }
        shared->changed.wait_for(lock, std::chrono::duration<double>(kPollInterval));
    }
}

// Has the tool write a backup of the application and returns only success or failure; the reasons
// are at most in the log. No progress block is passed, so the tool must finish within the silence
// limit.
bool PrivilegedInstallHelper::makeBackupOfApp(const QString &appPath, const QString &backupPath, bool useZipCompression)
{
    if (!connection()) return false;
    // The bookmark is made for the folder, not the backup itself, which need not exist yet: for
    // "/Backups/Some.zip" it refers to "/Backups". The full path goes along as text.
    const QByteArray bookmark = Platform::bookmarkDataForPath(QFileInfo(backupPath).absolutePath());
    if (bookmark.isEmpty()) {
        XQ_CHECK_FAILED(QStringLiteral("bookmark"), backupPath);
        xq_log_level(3, "Error: app backup failed because no file bookmark could be constructed for path: %@", backupPath);
        return false;
    }
    const XPCEvent reply = sendAndWait({{QStringLiteral("type"), QString::fromLatin1(kBackupType)},
                                        {QStringLiteral("appPath"), appPath},
                                        {QStringLiteral("useZipCompression"), useZipCompression},
                                        {QStringLiteral("backupDestinationPath"), backupPath},
                                        {QStringLiteral("backupParentURLData"), QString::fromLatin1(bookmark.toBase64())}},
                                       {});
    return reply.kind == XPCEvent::Kind::Dictionary && reply.dictionary.value(QStringLiteral("reply")).toBool();
}

namespace {

// The error for a reply that is no dictionary, such as a timeout or a lost connection. The names
// in the first text are matched with the values by position, so both must be changed together.
Error unknownTypeError(const XPCEvent &reply)
{
    return Error(Error::kCocoaErrorDomain, 102,
                 _makeDictionaryOfVariables("errorname, eventNameStr, errorDescriptionStr", QStringLiteral("unknowntype"),
                                            reply.typeName().isEmpty() ? QStringLiteral("unavailable") : reply.typeName(),
                                            reply.errorDescription));
}

} // namespace

// The common start of the install and update requests. An empty result means that nothing may be
// sent: code 100 stands for no connection, 103 for no bookmark. The log text is a format with one
// place for the path.
QByteArray PrivilegedInstallHelper::prepareRequest(const QString &path, const char *noBookmarkLog, std::optional<Error> *error)
{
    // Clears what an earlier request of the same instance left behind; sendAndWait also starts its
    // comparison from 0.
    setProgress(0);
    // Without a place for the error the request ends here, so the code after a successful
    // preparation may write to it without a check.
    if (!error) return {};
    if (!connection()) {
        *error = Error(Error::kCocoaErrorDomain, 100, {{QStringLiteral("errorname"), QStringLiteral("noconnection")}});
        return {};
    }
    const QByteArray bookmark = Platform::bookmarkDataForPath(path);
    if (bookmark.isEmpty()) {
        XQ_CHECK_FAILED(QStringLiteral("bookmark"), path);
        xq_log_level(3, noBookmarkLog, path);
        *error = Error(Error::kCocoaErrorDomain, 103, {{QStringLiteral("errorname"), QStringLiteral("nobookmark")}});
    }
    return bookmark;
}

// Has the tool install a package. Failures differ by code: 100 and 103 from the preparation, 102
// for a reply that is no dictionary, 12 when the installer ran and left output, 101 for other
// refusals by the tool. The path of the downloaded file is not sent; it only goes into the error
// with code 12.
bool PrivilegedInstallHelper::installPKGViaApplesInstaller(const QString &expectedAppPath, const QString &packagePath,
                                                           bool unquarantine, const QString &downloadedFilePath,
                                                           const ProgressBlock &progressBlock, std::optional<Error> *error)
{
    const QByteArray bookmark = prepareRequest(
        packagePath,
        "Error: installing a PKG update with the priviledged helper failed because no file bookmark could be constructed for path: %@",
        error);
    if (bookmark.isEmpty()) return false;
    const XPCEvent reply = sendAndWait({{QStringLiteral("type"), QString::fromLatin1(kPackageType)},
                                        {QStringLiteral("newPath"), expectedAppPath},
                                        {QStringLiteral("pkgURLData"), QString::fromLatin1(bookmark.toBase64())},
                                        {QStringLiteral("unquarantine"), unquarantine}},
                                       progressBlock);
    if (reply.kind != XPCEvent::Kind::Dictionary) {
        *error = unknownTypeError(reply);
        return false;
    }
    if (reply.dictionary.value(QStringLiteral("reply")).toBool()) return true;
    // Lines that repeat directly after each other are folded into one before the text is logged
    // and put into the error.
    const QString info = stringByDeduplicatingSuccessiveIdenticalLines(reply.dictionary.value(QStringLiteral("info")).toString());
    xq_log_level(5, "Info: updating apl helperfinished %@", info);
    if (info.startsWith(QLatin1String("pkgInstallerOutput"))) {
        const QString newPath = expectedAppPath;
        const QString pkgPath = packagePath;
        // The marker "pkgInstallerOutput" has 18 characters, so this keeps what follows it. A
        // changed marker needs a changed number.
        const QString pkgInstallerOutput = info.mid(18);
        const QString fdaDebugInfo = descriptionForErrorReports();
        *error = Error(Error::kCocoaErrorDomain, 12,
                       XQ_DICTIONARY_OF_VARIABLES(newPath, pkgPath, downloadedFilePath, pkgInstallerOutput, fdaDebugInfo));
    } else {
        *error = Error(Error::kCocoaErrorDomain, 101,
                       _makeDictionaryOfVariables("errorname, info", QStringLiteral("dictionarybuterror"), info));
    }
    return false;
}

// Swaps the installed bundle for a new one. Only the new bundle travels as a bookmark; the
// installed and the destination path are sent as text, separately, so they can differ when the
// application changes its name or place.
bool PrivilegedInstallHelper::updateAppAtURL(const QString &installedPath, const QString &destinationPath,
                                             const QString &newBundlePath, bool unquarantine,
                                             const ProgressBlock &progressBlock, std::optional<Error> *error)
{
    const QByteArray bookmark = prepareRequest(
        newBundlePath,
        "Error: updating app with the priviledged helper failed because no file bookmark could be constructed for path: %@",
        error);
    if (bookmark.isEmpty()) return false;
    return sendUpdate({{QStringLiteral("type"), QString::fromLatin1(kSwapType)},
                       {QStringLiteral("oldAppPath"), installedPath},
                       {QStringLiteral("destinationAppPath"), destinationPath},
                       {QStringLiteral("newUpdateURLData"), QString::fromLatin1(bookmark.toBase64())},
                       {QStringLiteral("unquarantine"), unquarantine}},
                      progressBlock, error);
}

// Differs from the swap in what is sent: the archive with its signature instead of an unpacked
// bundle, and no destination path.
bool PrivilegedInstallHelper::updateAppFromSignedArchive(const QString &installedPath, const QString &archivePath,
                                                         const QString &edSignature, bool unquarantine,
                                                         const ProgressBlock &progressBlock, std::optional<Error> *error)
{
    const QByteArray bookmark = prepareRequest(
        archivePath,
        "Error: updating app with the priviledged helper failed because no file bookmark could be constructed for path: %@",
        error);
    if (bookmark.isEmpty()) return false;
    return sendUpdate({{QStringLiteral("type"), QString::fromLatin1(kSignedArchiveType)},
                       {QStringLiteral("oldAppPath"), installedPath},
                       {QStringLiteral("archiveURLData"), QString::fromLatin1(bookmark.toBase64())},
                       {QStringLiteral("edSignature"), edSignature},
                       {QStringLiteral("unquarantine"), unquarantine}},
                      progressBlock, error);
}

// Expects an error pointer that is not null, which prepareRequest has made sure of for both
// callers. A dictionary with a true "reply" is success; a false or missing one gives code 101 with
// the tool's "info" text, and another kind of event gives 102.
bool PrivilegedInstallHelper::sendUpdate(const QVariantMap &request, const ProgressBlock &progressBlock, std::optional<Error> *error)
{
    const XPCEvent reply = sendAndWait(request, progressBlock);
    if (reply.kind != XPCEvent::Kind::Dictionary) {
        *error = unknownTypeError(reply);
        return false;
    }
    if (reply.dictionary.value(QStringLiteral("reply")).toBool()) return true;
    const QString info = reply.dictionary.value(QStringLiteral("info")).toString();
    xq_log_level(5, "Info: updating pri helperfinished %@", info);
    *error = Error(Error::kCocoaErrorDomain, 101,
                   _makeDictionaryOfVariables("errorname, info", QStringLiteral("dictionarybuterror"), info));
    return false;
}
