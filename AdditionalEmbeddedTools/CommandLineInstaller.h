// velkora_install: installs one application from the terminal.
//
//   velkora_install <short-name or bundle-identifier> [--install_dir=...] [--skip_confirmation]
//
// It reads the desktop program's configuration file, resolves the name (a cask's
// short name, written in any case and punctuation, or a bundle identifier that
// only a cask serves), prints what it is about to install, asks for confirmation
// on standard input, runs the install road (command-line variant) on a
// background thread while it prints the progress, and prints the result. Every
// line goes through the library's log, which writes to the terminal. Exit status:
// 0 after the listing without arguments, a declined confirmation or a success; 1
// after a configuration file that cannot be loaded, an unknown name, an offline
// computer or a failed installation; 66 when no machine identifier can be read.
#pragma once

#include "DataModel/ConfigFile.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>

namespace CommandLineInstaller {

inline const QString kUsage =
    QStringLiteral("Usage:\n\nvelkora_install <short-name or bundle-identifier>  [--install_dir=...] [--skip_confirmation]\n\n");

struct Options {
    QString name;   // the first argument
    QString installDirectory = QStringLiteral("/Applications/");
    bool skipConfirmation = false;
    // Why the arguments after the first cannot be followed (an unknown option or
    // a second name, "--install_dir" without "=" or with nothing after it); empty
    // when they can. Nothing is installed then: a mistyped option must not
    // install somewhere else than the user meant.
    QString refusal;
};
// The options of the arguments (without the program's name); every argument,
// the first included, is looked at; the last "--install_dir=" wins, its leading
// "~/" standing for $HOME, and a relative folder is taken from the current one.
Options parseArguments(const QStringList &arguments);

// The usage, then the sorted short names and the sorted bundle identifiers that
// can be installed.
QString listing(const ConfigFile &configFile);

// The name with every character but a-z and 0-9 deleted.
QString normalized(const QString &name);

struct Resolution {
    QString key;           // the mapping key (a bundle identifier, maybe followed by "&...")
    QString bundleIdentifier;
    QString caskName;
    bool found = false;
};
// A short name (exactly, or alike after normalising; the last match in the
// mapping's order), else a bundle identifier whose entry has a cask and no appcast.
Resolution resolve(const ConfigFile &configFile, const QString &argument);

// Whether the answer to "Please confirm to go ahead (y|n)" goes ahead: blanks and
// line ends trimmed, a lower-case "y" first.
bool isConfirmation(const QString &answer);

// Which progress messages are printed: at most one "Downloaded" line per second,
// every other message.
class ProgressPrinter {
public:
    using Clock = std::chrono::steady_clock;
    // Whether to print the message now; remembers the time when it does.
    bool shouldPrint(const QString &message, Clock::time_point now);
    // The printed form: without " update".
    static QString printedForm(const QString &message);

private:
    std::mutex m_mutex;
    bool m_printedBefore = false;
    Clock::time_point m_lastPrinted;
};

// The install-error texts of this program.
QMap<int, QString> installErrorMessages();

// The whole program; answers the exit status.
int run(const QStringList &arguments);

} // namespace CommandLineInstaller
