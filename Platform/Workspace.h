// The desktop workspace: opening URLs and files with their handlers.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace Platform {

class Workspace {
public:
    static Workspace *sharedWorkspace();

    // Hands the URL to the desktop's handler (the desktop services in a windowed
    // program, else xdg-open). Only http, https, mailto and file URLs are opened. False when no handler could be started.
    // When the environment variable VELKORA_OPEN_URL_LOG names a file, the URL is
    // appended to it as one line instead (the browser stand-in of tests and demos).
    // A "macappstore" link opens its web page: there is no App Store application here.
    // An "x-apple.systempreferences" link (a pane of the system's settings) opens
    // nothing: the attempt is logged as a warning with the link.
    bool openURL(const QUrl &url) const;
    // How a windowed program opens addresses: the desktop's services, named by
    // the windows' side of the platform (ApplicationWindows.cpp), which every
    // windowed program links; without it, or without a GUI application object,
    // openURL runs xdg-open.
    using DesktopURLOpener = bool (*)(const QUrl &url);
    static void setDesktopURLOpener(DesktopURLOpener opener);

    // Shows the items selected together in the file manager of the session bus
    // (org.freedesktop.FileManager1 ShowItems); when no file manager answers, the
    // folders that hold them are opened through openURL instead. False when
    // nothing could be shown.
    bool activateFileViewerSelectingPaths(const QStringList &paths) const;

    // Starts the application bundle's executable as a new instance. False when it
    // could not be started (then *errorDescription, when given, says why).
    bool launchApplication(const QString &bundlePath, QString *errorDescription = nullptr) const;

    // The application registered for a bundle identifier: the first bundle with
    // that identifier in the application folders ("/Applications" and its
    // "Utilities", "~/Applications", "/System/Applications", each with one level
    // of subfolders); null when there is none.
    QString pathForApplicationWithBundleIdentifier(const QString &bundleIdentifier) const;

    // A running application: a process whose executable lies in the
    // "Contents/MacOS/" folder of a bundle (as laid out under VELKORA_ROOT or
    // anywhere else), with that bundle's path and identifier. A script there
    // ("#!" and its interpreter) counts too: the process then runs the
    // interpreter with the script's path among its first arguments.
    struct RunningApplication {
        int processIdentifier = 0;
        QString executablePath;
        QString bundlePath;        // ".../Name.app"
        QString bundleIdentifier;  // from the bundle's Info.plist; empty when unknown
        QString processImagePath;  // what the process runs (a script's interpreter); empty: executablePath

        // Whether the process has ended: it is gone, only a zombie is left, or
        // its number now belongs to another executable.
        bool isTerminated() const;
    };
    // Every running application of the current user, read from /proc.
    QList<RunningApplication> runningApplications() const;
    // Asks the application to quit (SIGTERM): it may refuse or take its time.
    // False when it had already ended or the signal could not be sent.
    bool terminate(const RunningApplication &application) const;
    // Ends the application at once (SIGKILL). False as for terminate.
    bool forceTerminate(const RunningApplication &application) const;
    // Launches the bundle (with the arguments) and answers the running
    // application that came of it; nothing when it could not be started.
    std::optional<RunningApplication> launchApplicationReturningRunning(const QString &bundlePath,
                                                                        const QStringList &arguments = {}) const;

    // Shows the item selected in the file manager (its folder opened through
    // openURL when no file manager answers). False when nothing could be shown.
    bool activateFileViewerSelecting(const QString &path) const;
    // Brings the application's windows to the front (each of them with
    // `allWindows`, else its first), through the window manager of the X11
    // display. False when it shows no window or there is no such display.
    bool activate(const RunningApplication &application, bool allWindows) const;

    // The picture the desktop shows for a file or bundle: a bundle's own icon
    // (its CFBundleIconFile, read with the image plugins); a white prohibitory
    // sign over a grey application picture for a bundle whose executable is
    // missing; the generic application picture for a bundle without a readable
    // icon of its own; a blank white sheet for everything else (a plain file or
    // folder, a missing path). These pictures are 128 x 128 pixels.
    // A folder or bundle with a custom icon (see setIcon) shows that picture.
    // With a minimum side, an icon file holding several sizes gives the smallest
    // of at least that many pixels (the largest when none is), the size drawing
    // it at a smaller size needs; without one, its largest.
    QImage iconForFile(const QString &path, int minimumSide = 0) const;

    // Where iconForFile's picture comes from, found without reading any picture:
    // an icon file (the bundle's own, or a custom icon), or one of the desktop's
    // own pictures. An icon file that cannot be read still shows the generic
    // application picture.
    struct IconSource {
        enum class Kind { IconFile, CustomIcon, GenericApplication, Prohibitory, BlankSheet };
        Kind kind = Kind::BlankSheet;
        QString file;       // the icon file of IconFile and CustomIcon
        // Tells the picture from others: an icon file's device, inode, size and
        // modification time; the name of one of the desktop's pictures.
        QString identity;
    };
    IconSource iconSourceForFile(const QString &path) const;
    // An icon file as a source, with its identity; a BlankSheet source without
    // identity when it is no readable regular file.
    static IconSource iconFileSource(const QString &file);
    // The picture of the source, as iconForFile gives it.
    QImage iconOfSource(const IconSource &source, int minimumSide = 0) const;
    // The image of an icon file (an .icns container or any image format the
    // plugins read): of an .icns file whose images are PNG, the smallest of at
    // least minimumSide pixels when one is (only that one is decoded); otherwise
    // the largest image it holds. Null when nothing in it can be read.
    static QImage imageOfIconFile(const QString &file, int minimumSide = 0);
    // Gives a folder or bundle a custom icon: the picture as PNG data in its
    // "Icon\r" file and the Finder's custom-icon flag on the folder; a null
    // picture removes both. False when it cannot be written.
    bool setIcon(const QImage &image, const QString &path) const;
    // Gives the folder or bundle `to` the custom icon that `from` shows: its
    // "Icon\r" file as it is and the custom-icon flag, without reading the picture.
    // False when `from` shows no custom icon or it cannot be written.
    bool copyCustomIcon(const QString &from, const QString &to) const;
    // The desktop's own pictures, drawn once per process.
    static QImage prohibitoryPlaceholderIcon();
    static QImage blankSheetPlaceholderIcon();
    static QImage genericApplicationIcon();

    // The Finder's label names and colours, index 0 ("None") to 7 ("Orange").
    QStringList fileLabels() const;
    QList<QColor> fileLabelColors() const;
};

} // namespace Platform
