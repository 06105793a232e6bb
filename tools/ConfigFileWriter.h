// Builds signed configuration-file containers, for the tests, the stand-in server
// and the build's shipped copy.
#pragma once

#include <QByteArray>
#include <QString>

namespace ConfigFileWriter {

// XZ-compressed bytes (preset 0-9).
QByteArray compressXZ(const QByteArray &data, int preset = 6);

// The container around an already compressed payload, signed with the RSA private
// key in the PEM file; a null array when the key cannot be used.
QByteArray makeContainer(const QByteArray &payload, const QString &privateKeyPemPath);

// JSON text -> compressed, signed container.
QByteArray makeConfigFile(const QByteArray &json, const QString &privateKeyPemPath, int preset = 6);

// Adds empty entries "com.example.padding.NNNN" to "bundleIDMapping" until it has
// at least `count` members; a null array when the JSON is no object.
QByteArray padMapping(const QByteArray &json, int count);

// The development signing key of the fixtures.
QString developmentKeyPath();

} // namespace ConfigFileWriter
