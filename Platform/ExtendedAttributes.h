// Extended attributes of files under their Mac names.
//
// A Mac attribute "com.apple.FinderInfo" is kept as the Linux user attribute
// "user.com.apple.FinderInfo". Links are followed unless Links::DoNotFollow is
// given (the link itself is read or changed). Failures answer false or -1 and an
// errno value, where a missing attribute is kAttributeNotFound.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

class ExtendedAttributes {
public:
    enum class Links { Follow, DoNotFollow };

    // The errno value of a missing attribute (ENODATA on Linux, ENOATTR on a Mac).
    static const int kAttributeNotFound;

    // "user." followed by the Mac name.
    static QByteArray linuxName(const QString &macName);

    // Size of the attribute's value, or -1 with *error set.
    static long long size(const QString &path, const QString &macName, int *error = nullptr,
                          Links links = Links::Follow);
    // The value; false with *error set on failure.
    static bool read(const QString &path, const QString &macName, QByteArray *value, int *error = nullptr,
                     Links links = Links::Follow);
    // Creates or replaces the attribute.
    static bool write(const QString &path, const QString &macName, const QByteArray &value, int *error = nullptr,
                      Links links = Links::Follow);
    // Removes it; removing a missing attribute succeeds.
    static bool remove(const QString &path, const QString &macName, int *error = nullptr,
                       Links links = Links::Follow);
};

} // namespace Platform
