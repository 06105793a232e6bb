// Settings keyed by their own text: defaultInt("ScanInterval") reads the setting,
// setDefaultInt("ScanInterval", 3600) writes it. A reader answers the user's value,
// else the value registered at start-up, else 0 or nothing.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace marlo {

qint64 defaultInt(const QString &key);
float defaultFloat(const QString &key);
QString defaultString(const QString &key);        // null when missing or not text/number
QVariantList defaultArray(const QString &key);    // empty when missing or no array
QVariantMap defaultDict(const QString &key);      // empty when missing or no dictionary
QVariant defaultObject(const QString &key);       // invalid when missing
QUrl defaultURL(const QString &key);              // empty when missing

// Whether a list or dictionary setting exists at all (the readers above answer an
// empty container for both "missing" and "empty").
bool defaultHasArray(const QString &key);
bool defaultHasDict(const QString &key);

void setDefaultInt(const QString &key, qint64 value);
void setDefaultFloat(const QString &key, float value);
void setDefaultString(const QString &key, const QString &value);   // null removes
void setDefaultArray(const QString &key, const QVariantList &value);
void setDefaultDict(const QString &key, const QVariantMap &value);
void setDefaultObject(const QString &key, const QVariant &value);  // invalid removes
void setDefaultURL(const QString &key, const QUrl &value);
void removeDefault(const QString &key);

// Appends the object to the array setting and keeps only its newest `maximum`
// entries; a missing or non-array value starts an empty array.
void xq_defaults_addtoarray(const QString &key, const QVariant &object, qsizetype maximum);

} // namespace marlo
