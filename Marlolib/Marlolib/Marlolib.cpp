/*
 * Sets the process up around one library object, takes it down again, and answers questions about
 * the program's version, folders and crash reports. The constructor publishes the object in xq,
 * routes platform messages to the log and fills the global pointers before it runs the startup
 * checks, because a failed check shows an alert and ends the process. Both ways out, finish and
 * exitNow, stop background work before the settings and set m_finished, so the destructor does not
 * repeat the work. An uncaught exception takes its own path: it is recorded in the settings,
 * saved, then shown as a fatal error.
 */
#include "Marlolib/Marlolib/Marlolib.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/FileManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/PlatformLog.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>

using namespace marlo;

Marlolib *xq = nullptr;
Platform::UserDefaults *userDefaults = nullptr;
Platform::FileManager *fileManager = nullptr;
Platform::NotificationCenter *notificationCenter = nullptr;
Platform::Bundle *bundle = nullptr;
Platform::Workspace *workspace = nullptr;
QCoreApplication *application = nullptr;
Platform::ProcessInfo *processInfo = nullptr;

namespace {

// QCoreApplication keeps references to argc and argv for as long as it lives, so these have static
// storage and are writable, with the null entry that ends an argument vector.
int g_argc = 1;
char g_arg0[] = "velkora";
char *g_argv[] = {g_arg0, nullptr};

void uncaughtExceptionHandler()
{
    // std::terminate is also reached with no exception in flight, for example when a joinable
    // std::thread is destroyed. The pointer is then null and the title becomes "Program
    // terminated".
    const std::exception_ptr current = std::current_exception();
    const QString details = Marlolib::recordUncaughtException(current);
    QString name = QStringLiteral("Uncaught exception");
    if (current) {
        try {
            // Rethrowing is the portable way to get from an exception_ptr to the object and its
            // type. Something thrown that is not a std::exception lands in the empty catch and
            // keeps the general title.
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            int status = 0;
            char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
            name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
            std::free(demangled);
        } catch (...) {
        }
    } else {
        name = QStringLiteral("Program terminated");
    }
    // The record was just added to the settings, so they are synchronized before the fatal
    // feedback takes over. The pointer is still null if the constructor has not got that far.
    if (userDefaults) userDefaults->synchronize();
    alert_feedback_fatal(name, details);
}

// Diacritics and case folded away, for "begins with, ignoring case and diacritics".
QString folded(const QString &s)
{
    // Form D splits an accented letter into its base letter and a combining mark, and the loop
    // drops the mark: "É" becomes "E" plus U+0301, then "E", then "e" after case folding.
    const QString decomposed = s.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out.toCaseFolded();
}

QStringList crashLogsIn(const QString &folder, const QString &appName)
{
    QStringList out;
    // Every string starts with an empty prefix, so without this a program with no name would claim
    // the crash reports of all programs.
    if (appName.isEmpty()) return out;
    const QString prefix = folded(appName);
    for (const QString &name : Platform::FileManager::defaultManager()->contentsOfDirectory(folder)) {
        if (!folded(name).startsWith(prefix)) continue;
        if (!name.endsWith(QLatin1String(".crash")) && !name.endsWith(QLatin1String(".ips"))) continue;
        // Joined without a separator, so callers must pass the folder with its trailing slash.
        out << folder + name;
    }
    return out;
}

} // namespace

QString Marlolib::defaultsDomain()
{
    const QString id = Platform::Bundle::main()->bundleIdentifier();
    if (!id.isEmpty()) return id;
    return Platform::ProcessInfo::processInfo()->processName();
}

Marlolib::Marlolib(const MarlolibOptions &options)
{
    // Set first because code called further down already relies on it: the log file line takes the
    // program name from xq, and exitNow marks the object finished through it.
    xq = this;
    // The destination comes before the hook, so the first platform message passed on already goes
    // to the right place.
    xq_log_set_destination(options.desktop ? LogDestination::Desktop : LogDestination::Terminal);
    Platform::setLogHook([](int level, const QString &message) { xq_log_message(level, message); });

    // A function-local static is built once, with the domain of the first call, and outlives this
    // object. The global pointer therefore stays valid after the destructor has run.
    static Platform::UserDefaults defaultsStore(defaultsDomain());
    userDefaults = &defaultsStore;
    fileManager = Platform::FileManager::defaultManager();
    notificationCenter = Platform::NotificationCenter::defaultCenter();
    bundle = Platform::Bundle::main();
    workspace = Platform::Workspace::sharedWorkspace();
    application = QCoreApplication::instance();
    // An application object made earlier by the program is used as it is; one made here is not
    // deleted by this class.
    if (!application) application = new QCoreApplication(g_argc, g_argv);
    processInfo = Platform::ProcessInfo::processInfo();
    // A windowed program shows its bundle's icon from here on.
    Platform::Application::startWindowSide();

    // A program without a bundle name skips this, so no support folder is created for it here,
    // although suppDir() still answers a path.
    if (!appName().isNull()) checkSupportFolder(options.desktop);

    std::set_terminate(uncaughtExceptionHandler);

    if (options.desktop) checkDamagedCopy();

    seedRandomGenerator(unsigned(std::time(nullptr)));
}

namespace {
// How long the end of the program waits for running background blocks. Sleeps,
// transfers and waits for the main thread end at once, so this is only reached
// by a block stuck elsewhere.
constexpr std::chrono::milliseconds kBackgroundGrace{5000};

// False when background blocks were still running after the wait.
bool stopBackgroundWork(std::chrono::milliseconds wait)
{
    // The queues stop before the settings, so that a change made by a block finishing during the
    // wait can still be saved. The settings are closed even when the wait ran out.
    const bool stopped = Platform::shutDownBackgroundQueues(wait);
    if (!stopped) xq_log_level(3, "Warning: background work was still running at the end; ending at once");
    if (userDefaults) userDefaults->stopSaving();
    return stopped;
}

[[noreturn]] void exitWithoutGlobals(int status)
{
    // _Exit runs no destructors or exit handlers, which blocks still running depend on, but it
    // need not flush the C streams either, so that is done by hand.
    std::fflush(nullptr);
    std::_Exit(status);
}
} // namespace

Marlolib::~Marlolib()
{
    // Does nothing after an earlier finish(). If main called finish(3), the 0 passed here is
    // dropped and 3 remains the exit status.
    finish(0);
    if (xq == this) xq = nullptr;
}

int Marlolib::finish(int status)
{
    if (m_finished) return status;
    // Set before the wait, so a second call returns at once with its own argument.
    m_finished = true;
    if (!stopBackgroundWork(kBackgroundGrace)) exitWithoutGlobals(status);
    return status;
}

void Marlolib::exitNow(int status)
{
    if (!stopBackgroundWork(std::chrono::milliseconds(0))) exitWithoutGlobals(status);
    // std::exit does not unwind the stack but does destroy static objects. The mark keeps a
    // library object with static storage from stopping everything a second time.
    if (xq) xq->m_finished = true;
    std::exit(status);
}

void Marlolib::checkSupportFolder(bool mustBeWritable)
{
    const QString path = suppDir();
    Platform::FileManager *fm = Platform::FileManager::defaultManager();
    bool isDir = false;
    const bool exists = fm->fileExists(path, &isDir);
    if (exists && isDir) {
        // Adding a file to a folder takes both write and search permission, hence the two flags.
        if (mustBeWritable && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
            // errno is turned into text before the alert is built, since later calls may overwrite
            // it.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            alert_apptitled(makeString("This application can not be launched because its 'Application Support' folder '%@' can not be written to.\nError: %@", path, reason),
                            QStringLiteral("OK"), QString(), QString());
            exitNow(1);
        }
        return;
    }
    // Also catches a symbolic link that fileExists does not report as existing, so createDirectory
    // is not tried on top of it.
    if (exists || fm->isSymbolicLink(path)) {
        alert_apptitled(makeString("This application can not be launched because its 'Application Support' folder is not a folder but a file. Please remove the file '%@' and re-launch this app.", path),
                        QStringLiteral("OK"), QString(), QString());
        exitNow(1);
    }
    QString error;
    if (!fm->createDirectory(path, true, &error)) {
        alert_apptitled(makeString("This application can not be launched because the 'Application Support' can not be created at the path '%@'.\nError: %@", path, error),
                        QStringLiteral("OK"), QString(), QString());
        exitNow(1);
    }
}

void Marlolib::checkDamagedCopy()
{
    const QString frameworks = Platform::Bundle::main()->privateFrameworksPath();
    if (frameworks.isEmpty()) return;
    Platform::FileManager *fm = Platform::FileManager::defaultManager();
    for (const QString &name : fm->contentsOfDirectory(frameworks)) {
        // For "Foo.framework" the stem is "Foo" and the path tested ends in "Foo.framework/Foo".
        // Each entry listed is held to this, so one without a link or alias there stops the
        // desktop program from starting.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString path = makeString("%@/%@/%@", frameworks, name, stem);
        // An intact framework has a symbolic link (or an alias file) there.
        if (!fm->isSymbolicLink(path) && !fileIsAlias(path)) {
            alert_apptitled(makeString("This application is damaged. Either your download was damaged or you used a faulty program to extract the ZIP archive. Please re-download and make sure to use the ZIP decompression built into Mac OS X.\n\nOffending Path: %@", path),
                            QStringLiteral("OK"), QString(), QString());
            exitNow(1);
        }
    }
}

QString Marlolib::recordUncaughtException(const std::exception_ptr &exception)
{
    // These placeholders stay when there is no exception. For a thrown object that is not a
    // std::exception only the description changes, since there is no what() to read.
    QString description = QStringLiteral("(null)");
    QString reason = QStringLiteral("(null)");
    if (exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception &e) {
            int status = 0;
            char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
            description = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
            std::free(demangled);
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            description = QStringLiteral("unknown exception");
        }
    }
    const QString details = makeString(" %@ %@ %@ %@", description, reason, QStringLiteral("(null)"), xq_call_stack_symbols());
    const Platform::Bundle *b = Platform::Bundle::main();
    const QString version = makeString("%@ (%@)", b->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")),
                                       b->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
    const QString date = shortDateAndTimeStringPosix(Platform::Clock::now());
    xq_defaults_addtoarray(QStringLiteral("marlolib_exception_info"),
                           makeString("Date: %@ Version: %@ Exception:%@", date, version, details), 10);
    return details;
}

QString Marlolib::appBundleIdentifier() const { return Platform::Bundle::main()->bundleIdentifier(); }

QString Marlolib::appVersionString() const
{
    return Platform::Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString Marlolib::appName() const
{
    const QVariant v = Platform::Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    // Only a real string counts: a number under this key gives a null name instead of its text.
    // Callers test isNull() to recognize a program without a name.
    if (v.typeId() != QMetaType::QString) return {};
    return v.toString();
}

int Marlolib::appBuildNumber() const
{
    // Reads the leading whole number only: "1234b5" gives 1234, "1.2.3" gives 1 and "-7" gives -7.
    // Text without leading digits, or a number too large for int, gives 0.
    const QString v = Platform::Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString().trimmed();
    int i = 0;
    if (i < v.size() && (v.at(i) == QLatin1Char('-') || v.at(i) == QLatin1Char('+'))) ++i;
    while (i < v.size() && v.at(i).isDigit()) ++i;
    return v.left(i).toInt();
}

QString Marlolib::prefsPath() const
{
    return Platform::expandTilde(makeString("~/Library/Preferences/%@.plist", appBundleIdentifier()));
}

QUrl Marlolib::prefsURL() const { return QUrl::fromLocalFile(prefsPath()); }
QString Marlolib::resDir() const { return Platform::Bundle::main()->resourcePath(); }
QUrl Marlolib::resURL() const { return QUrl::fromLocalFile(resDir()); }
QString Marlolib::docDir() const { return Platform::homeDirectory() + QStringLiteral("/Documents"); }
QUrl Marlolib::docURL() const { return QUrl::fromLocalFile(docDir()); }
QString Marlolib::deskDir() const { return Platform::homeDirectory() + QStringLiteral("/Desktop"); }
QUrl Marlolib::deskURL() const { return QUrl::fromLocalFile(deskDir()); }

QString Marlolib::suppDir() const
{
    QString name = appName();
    // The same fallback as in defaultsDomain(), so a program without a bundle name still gets a
    // folder path of its own.
    if (name.isNull()) name = Platform::ProcessInfo::processInfo()->processName();
    return Platform::homeDirectory() + QStringLiteral("/Library/Application Support/") + name;
}

QUrl Marlolib::suppURL() const { return QUrl::fromLocalFile(suppDir()); }
QUrl Marlolib::homeURLInsideSandbox() const { return QUrl::fromLocalFile(Platform::homeDirectory()); }
QUrl Marlolib::homeURLOutsideSandbox() const { return QUrl::fromLocalFile(Platform::userDatabaseHomeDirectory()); }

QStringList Marlolib::appCrashLogFilenames() const
{
    const QString name = appName();
    // The user's own reports come first, then the machine-wide ones; appCrashLogs() keeps this
    // order.
    QStringList out = crashLogsIn(Platform::expandTilde(QStringLiteral("~/Library/Logs/DiagnosticReports/")), name);
    out += crashLogsIn(Platform::macPath(QStringLiteral("/Library/Logs/DiagnosticReports/")), name);
    return out;
}

QStringList Marlolib::appCrashLogs() const
{
    QStringList out;
    for (const QString &path : appCrashLogFilenames()) {
        QFile f(path);
        QString text;
        // A file that cannot be opened still adds an empty text, so the result matches
        // appCrashLogFilenames() entry for entry.
        if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll());
        // Keeps only what stands before the first system library path, which may cut in the middle
        // of a line. Without such a path the whole text is kept.
        const int cut = text.indexOf(QLatin1String("/System/Library/"));
        out << (cut >= 0 ? text.left(cut) : text);
    }
    return out;
}
