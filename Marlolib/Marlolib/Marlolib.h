// The library singleton and the process-wide objects.
//
// Every program creates one Marlolib first thing at start; its constructor fills
// the globals below, makes sure the support folder exists, installs the handler
// for uncaught exceptions and seeds the random generator. Until then the globals
// are null and must not be used.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>

class QCoreApplication;

namespace Platform {
class UserDefaults;
class NotificationCenter;
class Bundle;
class ProcessInfo;
class FileManager;
class Workspace;
} // namespace Platform

struct MarlolibOptions {
    // The desktop program: messages go to the settings ring and the system log,
    // and a damaged copy of the bundle or a support folder it cannot write to
    // (where everything it keeps would be lost) is refused. Otherwise messages
    // go to the terminal.
    bool desktop = false;
};

class Marlolib {
public:
    explicit Marlolib(const MarlolibOptions &options = {});
    // Finishes (with status 0) unless finish() was called.
    ~Marlolib();
    Marlolib(const Marlolib &) = delete;
    Marlolib &operator=(const Marlolib &) = delete;

    // The end of the program, in order, while the application object and the
    // globals are still there: the shutdown begins (Platform/Shutdown.h), delayed
    // and queued background blocks are dropped, running ones are waited for (a few
    // seconds at most) and the queues' threads joined; then the settings are
    // written and their writer thread ends. Answers the status, which main
    // returns: `return library.finish(status);`. When blocks still run after the
    // wait, the process ends here with that status instead, without destroying
    // its globals under them.
    int finish(int status);
    // Ends the process at once with the status (a fatal error, a refused start):
    // background work is stopped without waiting for it, the settings written.
    [[noreturn]] static void exitNow(int status);

    QString appBundleIdentifier() const;
    QString appVersionString() const;
    QString appName() const;               // null for a program without a bundle name
    int appBuildNumber() const;
    QString prefsPath() const;
    QUrl prefsURL() const;
    QString resDir() const;
    QUrl resURL() const;
    QString docDir() const;
    QUrl docURL() const;
    QString deskDir() const;
    QUrl deskURL() const;
    QString suppDir() const;
    QUrl suppURL() const;
    QUrl homeURLInsideSandbox() const;
    QUrl homeURLOutsideSandbox() const;
    QStringList appCrashLogFilenames() const;
    QStringList appCrashLogs() const;

    // The support request with diagnostic details and the new crash reports, in a
    // mail (with Shift held: on the clipboard instead). Option held adds the
    // settings. Defined with the error feedback.
    void sendSupportRequestMail(const QString &text) const;
    // Opens one of the fixed pages and mails: 1 support request, 2 beta-test mail,
    // 3 vendor page, 4 store page, 5 store rating link, 6 download-site page.
    void openURL(int kind) const;

    // Records one uncaught exception in "marlolib_exception_info" and answers the
    // details text; the installed handler then ends the process through the fatal
    // error feedback.
    static QString recordUncaughtException(const std::exception_ptr &exception);

    // The settings domain of the process: the bundle identifier, or the
    // executable's name for a program without one.
    static QString defaultsDomain();

private:
    bool m_finished = false;

    void checkSupportFolder(bool mustBeWritable);
    void checkDamagedCopy();
};

extern Marlolib *xq;
extern Platform::UserDefaults *userDefaults;
extern Platform::FileManager *fileManager;
extern Platform::NotificationCenter *notificationCenter;
extern Platform::Bundle *bundle;
extern Platform::Workspace *workspace;
extern QCoreApplication *application;
extern Platform::ProcessInfo *processInfo;
