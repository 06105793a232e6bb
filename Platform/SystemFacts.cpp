/*
 * Answers questions about the machine and the running process, taking each answer from the first
 * source that has one. For the facts about the computer that is a value stored by a setter, then
 * in most cases an environment variable, then the real system or a fixed default. The stored
 * values are shared by the whole process and guarded by one mutex, so a setter takes effect at the
 * next call from whichever thread. The process facts store nothing and are worked out afresh at
 * each call.
 */
#include "Platform/SystemFacts.h"

#include "Platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace Platform {

namespace {
// This mutex is not recursive: code that holds it must not call another locking SystemFacts
// method, or it deadlocks. Like the values below, it is a function-local static, built at first
// use, so it is ready even when called during static initialisation.
QMutex &factsMutex() { static QMutex m; return m; }
std::optional<OSVersion> &osOverride() { static std::optional<OSVersion> v; return v; }
// Optional, because false is a real answer and has to differ from "not set".
std::optional<bool> &siliconOverride() { static std::optional<bool> v; return v; }
std::optional<bool> &fdaOverride() { static std::optional<bool> v; return v; }
// Here an empty list itself means "not set", as does an empty text for the users' folder below.
QStringList &languagesOverride() { static QStringList v; return v; }
QString &usersFolderOverride() { static QString v; return v; }
// Three states: nothing set, set to a code, and set to a null text, which says that the locale
// names no country.
std::optional<QString> &countryOverride() { static std::optional<QString> v; return v; }

// An empty folder would turn into "/", the root, so callers test for emptiness first.
QString withTrailingSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Gives no value for an unset or empty variable, so that the caller falls through to its next
// source. "0", "no" and "FALSE" give false; other texts, such as "1" or "yes", give true.
std::optional<bool> envFlag(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return QByteArray(v) != "0" && QByteArray(v).toLower() != "no" && QByteArray(v).toLower() != "false";
}
} // namespace

OSVersion SystemFacts::osVersion()
{
    QMutexLocker lock(&factsMutex());
    if (osOverride()) return *osOverride();
    OSVersion v;
    if (const char *env = std::getenv("VELKORA_MACOS_VERSION")) {
        const QStringList parts = QString::fromLatin1(env).split(QLatin1Char('.'));
        // A first part that is not a positive number leaves the default 14.5.0 whole. Otherwise
        // missing parts count as 0, not as the defaults: "15" gives 15.0.0, because value() past
        // the end is an empty text and toLong() makes 0 of it.
        if (!parts.isEmpty() && parts.at(0).toLong() > 0) {
            v.major = parts.value(0).toLong();
            v.minor = parts.value(1).toLong();
            v.patch = parts.value(2).toLong();
        }
    }
    return v;
}

void SystemFacts::setOSVersion(const OSVersion &v)
{
    QMutexLocker lock(&factsMutex());
    osOverride() = v;
}

bool SystemFacts::isAppleSilicon()
{
    QMutexLocker lock(&factsMutex());
    // The override and the variable are looked at on every call, before the cached processor
    // answer, so that cache never hides a later change to them.
    if (siliconOverride()) return *siliconOverride();
    if (auto e = envFlag("VELKORA_APPLE_SILICON")) return *e;
    // The processor does not change while the program runs: ask the kernel once.
    static const bool arm64 = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64");
    return arm64;
}

void SystemFacts::setAppleSilicon(bool value)
{
    QMutexLocker lock(&factsMutex());
    siliconOverride() = value;
}

bool SystemFacts::hasFullDiskAccess()
{
    QMutexLocker lock(&factsMutex());
    if (fdaOverride()) return *fdaOverride();
    if (auto e = envFlag("VELKORA_FULL_DISK_ACCESS")) return *e;
    return true;
}

void SystemFacts::setFullDiskAccess(bool value)
{
    QMutexLocker lock(&factsMutex());
    fdaOverride() = value;
}

namespace {

// "de_DE.UTF-8@euro" gives "de-DE"; the C and POSIX locales give nothing.
QString languageIdentifier(QString locale)
{
    // Cutting comes before the comparison below, so "C.UTF-8" is reduced to "C" and dropped as
    // well.
    const qsizetype cut = locale.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0) locale.truncate(cut);
    locale = locale.trimmed();
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")) return {};
    return locale.replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace

// Works on its arguments alone, without lock or override. For example, LANGUAGE "de:en_US" with
// LANG "de_DE.UTF-8" and the other two empty gives "de", "en-US", "de-DE".
QStringList SystemFacts::preferredLanguagesFromEnvironment(const QString &language, const QString &lcAll,
                                                          const QString &lcMessages, const QString &lang)
{
    QStringList candidates = language.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The locale of messages, as the C library chooses it.
    for (const QString &locale : {lcAll, lcMessages, lang}) {
        if (locale.isEmpty()) continue;
        candidates << locale;
        // The first locale that is set decides, even if it yields no language: LC_ALL "C" hides
        // LANG "de_DE", and with an empty LANGUAGE the result is "en".
        break;
    }
    QStringList out;
    for (const QString &candidate : candidates) {
        const QString identifier = languageIdentifier(candidate);
        // Compared after conversion, so "de_DE" and "de_DE.UTF-8" leave a single "de-DE", at the
        // earlier place.
        if (!identifier.isEmpty() && !out.contains(identifier)) out << identifier;
    }
    if (out.isEmpty()) out << QStringLiteral("en");
    return out;
}

QString SystemFacts::usersFolder()
{
    {
        // The lock covers only the stored value; the environment and the file system are read
        // after its release.
        QMutexLocker lock(&factsMutex());
        if (!usersFolderOverride().isEmpty()) return usersFolderOverride();
    }
    const QString env = qEnvironmentVariable("VELKORA_USERS_FOLDER");
    if (!env.isEmpty()) return withTrailingSlash(env);
    const QString macUsers = macPath(QStringLiteral("/Users"));
    if (QFileInfo(macUsers).isDir()) return withTrailingSlash(macUsers);
    return QStringLiteral("/home/");
}

void SystemFacts::setUsersFolder(const QString &folder)
{
    QMutexLocker lock(&factsMutex());
    usersFolderOverride() = folder.isEmpty() ? QString() : withTrailingSlash(folder);
}

QStringList SystemFacts::preferredLanguages()
{
    {
        QMutexLocker lock(&factsMutex());
        if (!languagesOverride().isEmpty()) return languagesOverride();
    }
    return preferredLanguagesFromEnvironment(qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"),
                                             qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG"));
}

void SystemFacts::setPreferredLanguages(const QStringList &languages)
{
    QMutexLocker lock(&factsMutex());
    languagesOverride() = languages;
}

QString SystemFacts::countryCode()
{
    {
        QMutexLocker lock(&factsMutex());
        // A stored null text is returned too, and stops the locale from being asked.
        if (countryOverride()) return *countryOverride();
    }
    const QLocale locale;
    if (locale.territory() == QLocale::AnyTerritory) return {};
    return QLocale::territoryToCode(locale.territory());
}

void SystemFacts::setCountryCode(const std::optional<QString> &code)
{
    QMutexLocker lock(&factsMutex());
    countryOverride() = code;
}

// One shared object, built at first use and living until the program ends; callers must not delete
// it.
ProcessInfo *ProcessInfo::processInfo()
{
    static ProcessInfo info;
    return &info;
}

int ProcessInfo::processIdentifier() const { return int(::getpid()); }

QStringList ProcessInfo::arguments() const
{
    if (QCoreApplication::instance()) return QCoreApplication::arguments();
    // Without an application object the kernel's own record is read: the arguments as bytes, each
    // ended by a NUL. Splitting therefore leaves an empty piece at the end, which is skipped. If
    // the file cannot be opened, the list is empty.
    QFile f(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &a : f.readAll().split('\0'))
            if (!a.isEmpty()) args.append(QString::fromLocal8Bit(a));
    }
    return args;
}

QString ProcessInfo::processName() const
{
    // value(0) gives an empty text for an empty list, where at(0) would be out of range.
    // "/usr/bin/tool" gives "tool".
    const QString first = arguments().value(0);
    return first.section(QLatin1Char('/'), -1);
}

QString ProcessInfo::globallyUniqueString() const
{
    // A new random UUID at each call; a caller that needs the same text again must keep it.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString ProcessInfo::hostName() const { return QSysInfo::machineHostName(); }

QString ProcessInfo::environmentValue(const QString &name) const
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

} // namespace Platform
