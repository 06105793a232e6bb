// VelkoraInstallHelper, the link installer: installs one application when the
// user follows a link "velkora://<bundle identifier>" (for example on the
// product website).
//
// The desktop entry of the scheme starts the program with the address; a second
// link while it runs reaches the running instance (Platform/URLEvents.h). For a
// link it reads the desktop program's configuration file, finds the download of
// the application, asks the user to confirm, runs the install road into the
// installation folder (its own setting "InstallationDirectory") while its window
// shows the progress, reports the result in an alert and quits. Started without a
// link it shows its window, where the installation folder can be chosen. The
// test address "velkora://ombriskURLtest" and "--quitAfterLaunch" end it at once.
// Main thread, except the installation and the icon download.
#pragma once

#include "DataModel/ConfigFile.h"
#include "Platform/Error.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace InstallHelper {

class MainWindow;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The session-bus name of the running instance.
    static const QString kInstanceName;
    static const QString kTestAddress;   // "velkora://ombriskURLtest"

    // Registers the default installation folder ("/Applications/").
    static void initialize();
    // The delegate, once launching has begun.
    static AppDelegate *sharedInstance();
    // Whether the arguments only ask the program to end at once (the test address
    // or "--quitAfterLaunch"): the desktop program starts it so.
    static bool shouldQuitAtOnce(const QStringList &arguments);

    AppDelegate();
    ~AppDelegate() override;

    // Start-up, the addresses of the arguments and those handed over later, the
    // event loop. Answers the exit status.
    int run(const QStringList &arguments);

    // Stores the shared instance and observes the install road's progress.
    void applicationWillFinishLaunching();
    // A get-URL event: the test address ends the program, any other is a request.
    void handleURLEvent(const QString &address);
    // The request (see the .cpp for its steps).
    void handleURL(const QString &address);
    // Loads the configuration file once; false (after the fatal alert, the
    // program ending with status 1) when it cannot be loaded.
    bool checkConfigFile();
    // Shows the window and installs.
    void installBID(const QString &bundleIdentifier, const QString &name);
    // Lets the user choose the installation folder.
    void setInstallDir();

    // The install-error texts with this program's own.
    static QMap<int, QString> istallErrorMessageDictionary();
    // The machine identifier of the product-server requests: SHA-1 of the network
    // hardware address, else of the hardware UUID.
    static QString uniqueIdentifierForDB();
    // The text of the result alert of a failed installation.
    static QString failureMessage(const Platform::Error &error, const QString &name, const QString &folder);
    // What the window's step says of a failed installation: the alert's text
    // without the error's details.
    static QString failureStatus(const Platform::Error &error, const QString &name, const QString &folder);

    static QString installationDirectory();
    std::shared_ptr<ConfigFile> configFile() const { return m_configFile; }
    bool isInstalling() const { return m_isInstalling; }
    MainWindow *window() const;

private:
    void continueRequest(const QString &bundleIdentifier, const QString &downloadURL, const QString &name,
                         bool downloadIsForUpdateOnly);
    void showProgress(const QVariantMap &payload);
    void showResult(const std::optional<Platform::Error> &error, const QString &finalPath, const QString &name);
    void showInstallationDirectory();
    void terminate(int status);

    QPointer<MainWindow> m_window;
    std::shared_ptr<ConfigFile> m_configFile;
    bool m_isInstalling = false;
    bool m_isHandlingRequest = false;
    bool m_hasResult = false;   // the installation has ended
    unsigned long long m_progressObserver = 0;
};

} // namespace InstallHelper
