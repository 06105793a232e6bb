// Ordering two version strings as they occur in the wild.
//
// Results are -1 when the first version is older than the second, 0 when they
// count as the same and 1 when the first is newer. A version that is null, empty
// or exactly "?" is missing and older than any present one.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

class QZSUStandardVersionComparator {
public:
    enum CharacterType { kNumberType = 0, kStringType = 1, kSeparatorType = 2 };

    QZSUStandardVersionComparator() = default;
    virtual ~QZSUStandardVersionComparator() = default;

    static QZSUStandardVersionComparator *defaultComparator();

    // The general rule; the subclasses answer their own rule here.
    virtual int compareVersion(const QString &versionA, const QString &versionB) const;
    // The trailing lower-case letter read as one more numeric part, then the standard rule.
    int compareVersionWithLetterSuffix(const QString &versionA, const QString &versionB) const;
    // The part comparison alone.
    int _compareVersion(const QString &versionA, const QString &versionB) const;
    QStringList splitVersionString(const QString &version) const;
    // The class of the first character of the text (0 number, 1 text, 2 separator).
    int typeOfCharacter(const QString &character) const;

    static bool isVersionNewerThan(const QString &version, const QString &otherVersion);
    static bool isVersionOlderThan(const QString &version, const QString &otherVersion);

    static bool isMissingVersion(QStringView version);

protected:
    int standardCompare(QString a, QString b) const;
};

class QZSUSpecialVersionComparator : public QZSUStandardVersionComparator {
public:
    static QZSUSpecialVersionComparator *defaultComparator();
    int compareVersion(const QString &versionA, const QString &versionB) const override;
};

class QZSUOSVersionComparator : public QZSUStandardVersionComparator {
public:
    static QZSUOSVersionComparator *defaultComparator();
    int compareVersion(const QString &versionA, const QString &versionB) const override;

    // "10.16.1" becomes "11.1", "12" becomes "12.0"; "10.15.7" stays.
    static QString normalizeSystemVersionToNewNotation(const QString &version);
    // True when that macOS version is newer than the running one.
    static bool isSystemVersionNewerThanOurSystemVersion(const QString &version);
};
