// Keyed archives: object graphs stored as a binary property list in the platform's
// keyed-archive layout ("$archiver", "$version", "$top" with "root", "$objects"
// with "$null" first, objects referring to each other by UID and naming their
// class through "$classname"/"$classes").
//
// An archived object is a class name and its fields. Field values are property-list
// values (texts, numbers, dates, data, lists, dictionaries), nested KeyedObjects,
// or nothing (an invalid QVariant, archived as a reference to "$null"). Reading is
// secure: only the expected root class, the classes it is allowed to contain and
// the basic value classes are accepted; anything else refuses the whole archive.
#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace Platform {

struct KeyedObject {
    QString className;
    QVariantMap fields;   // key -> value; an invalid QVariant is an explicit nothing

    bool operator==(const KeyedObject &o) const { return className == o.className && fields == o.fields; }

    // Typed reads. Each answers nothing for an absent or nil field; *wrongKind (when
    // given) is set when the field holds a value of another kind.
    std::optional<QString> text(const QString &key, bool *wrongKind = nullptr) const;
    // Integer or real numbers (booleans count as numbers).
    std::optional<QVariant> number(const QString &key, bool *wrongKind = nullptr) const;
    std::optional<KeyedObject> object(const QString &key, bool *wrongKind = nullptr) const;
};

class KeyedArchive {
public:
    // The binary property list of the archive whose root is `root`.
    static QByteArray archive(const KeyedObject &root);

    // Reads an archive whose root must be of class `rootClass`; `allowedClasses`
    // names further classes that may occur inside. Nothing (with *error) for a
    // malformed archive or a class not allowed.
    static std::optional<KeyedObject> unarchive(const QByteArray &data, const QString &rootClass,
                                                const QSet<QString> &allowedClasses = {}, QString *error = nullptr);

    // Receives one field of the root object: its key and its value (which may be
    // moved from). The key is valid only during the call.
    using RootFieldVisitor = std::function<void(QAnyStringView key, QVariant &&value)>;

    // Reads an archive as unarchive does, accepting and refusing the same, but
    // hands each field of the root object to `visit` as it is decoded (each key
    // once, in the order of the keys) instead of collecting them. Fields may have
    // been handed over before an archive is refused: keep them only when the
    // answer is true.
    static bool unarchiveRootFields(const QByteArray &data, const QString &rootClass, const QSet<QString> &allowedClasses,
                                    const RootFieldVisitor &visit, QString *error = nullptr);
};

} // namespace Platform

Q_DECLARE_METATYPE(Platform::KeyedObject)
