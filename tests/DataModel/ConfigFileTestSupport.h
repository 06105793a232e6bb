// Signed configuration files for the data-model tests.
#pragma once

#include "tools/ConfigFileWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ConfigFixtures {

// A document with `mappingCount` entries in "bundleIDMapping" plus the given extras.
inline QByteArray documentWithMapping(int mappingCount, const QJsonObject &extraEntries = {},
                                      const QJsonObject &extraTopLevel = {})
{
    QJsonObject mapping = extraEntries;
    // The count is the total, extras included: one extra and a count of 3 add app0 and app1, and a
    // count of 0 leaves just the extras. An extra named like a filler entry is overwritten.
    for (int i = 0; mapping.size() < mappingCount; ++i)
        mapping.insert(QStringLiteral("com.example.app%1").arg(i), QJsonObject{{QStringLiteral("cn"), QStringLiteral("app%1").arg(i)}});
    QJsonObject root = extraTopLevel;
    // Inserted last, so a "bundleIDMapping" among the extra top-level values is replaced.
    root.insert(QStringLiteral("bundleIDMapping"), mapping);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline QByteArray signedFile(const QByteArray &json)
{
    // The bytes are signed as given, without a JSON check, which lets tests sign documents the
    // loader must refuse.
    return ConfigFileWriter::makeConfigFile(json, ConfigFileWriter::developmentKeyPath(), 1);
}

inline QByteArray signedFileWithMapping(int mappingCount, const QJsonObject &extraEntries = {},
                                        const QJsonObject &extraTopLevel = {})
{
    return signedFile(documentWithMapping(mappingCount, extraEntries, extraTopLevel));
}

} // namespace ConfigFixtures
