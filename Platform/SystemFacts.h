// Facts about the computer that the program asks the platform for.
//
// Linux has no macOS version, no Apple-silicon flag and no Full Disk Access; these
// answer settable values (environment variables at start, setters in tests) and
// the real answer where Linux has one.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

struct OSVersion {
    long major = 14;
    long minor = 5;
    long patch = 0;
};

class SystemFacts {
public:
    // The running macOS version: VELKORA_MACOS_VERSION ("14.5" or "14.5.1") when
    // set, else 14.5.0.
    static OSVersion osVersion();
    static void setOSVersion(const OSVersion &v);

    // Apple silicon: VELKORA_APPLE_SILICON (1/0) when set, else whether the
    // processor is an ARM 64-bit one.
    static bool isAppleSilicon();
    static void setAppleSilicon(bool value);

    // Full Disk Access: VELKORA_FULL_DISK_ACCESS (1/0), else yes.
    static bool hasFullDiskAccess();
    static void setFullDiskAccess(bool value);

    // The folder that holds the users' home folders, with a trailing slash ("/Users/"
    // on a Mac): VELKORA_USERS_FOLDER when set, else the Mac location "/Users" when
    // it exists under VELKORA_ROOT, else "/home/".
    static QString usersFolder();
    // An empty text gives the default back.
    static void setUsersFolder(const QString &folder);

    // The user's preferred languages, most preferred first, as language
    // identifiers ("de-DE", "en"), each once: the entries of LANGUAGE, then the
    // locale of messages (LC_ALL, else LC_MESSAGES, else LANG); "en" when none is
    // set. A list a test set comes first.
    static QStringList preferredLanguages();
    static QStringList preferredLanguagesFromEnvironment(const QString &language, const QString &lcAll,
                                                         const QString &lcMessages, const QString &lang);
    // An empty list gives the system's list back.
    static void setPreferredLanguages(const QStringList &languages);

    // The country of the user's locale as its upper-case two-letter code ("DE");
    // null when the locale names none.
    static QString countryCode();
    // A code for tests (a null text: the locale names none); nothing gives the locale's back.
    static void setCountryCode(const std::optional<QString> &code);
};

class ProcessInfo {
public:
    static ProcessInfo *processInfo();

    int processIdentifier() const;
    QStringList arguments() const;
    QString processName() const;       // last component of the first argument
    QString globallyUniqueString() const;
    QString hostName() const;
    QString environmentValue(const QString &name) const;
};

} // namespace Platform
