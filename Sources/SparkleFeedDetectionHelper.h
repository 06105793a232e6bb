// The appcast addresses an installed application would use itself, found for the
// product server's appcast report: the feed key of the application's own settings
// and of its Info.plist, the app-distribution service's feeds named by app
// secrets inside its executable, and the update service's feed of its bundle
// identifier.
//
// The only lasting state is the setting "SRT2_A_<bundle id>": once an
// application's executable was searched for app secrets it is never searched
// again. Call from a background thread (it may read a large executable).
#pragma once

#include "DataModel/InfoDictionary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SparkleFeedDetectionHelper {
public:
    // The report lines "SPARKLEREPORT2|<bundle id>|<feed URL>" in candidate order;
    // empty when the application carries no update framework or no feed was found.
    // A candidate whose address equals feedToIgnore but for its scheme (the texts
    // between the first and second ":" are equal) is left out; with a feedToIgnore
    // that has no ":" nothing is reported. A null or empty feedToIgnore leaves
    // nothing out.
    static QStringList getSparkleFeedsForApp(const QString &appPath, const InfoDictionary &infoPlist,
                                             const QString &feedToIgnore);

    // The app secrets in an executable's bytes: NUL-terminated runs of 36 lower-case
    // hexadecimal digits with "-" at offsets 8, 13, 18 and 23, in the order found.
    static QStringList appSecretsInData(const QByteArray &bytes);
    // The same, read from a file piece by piece; empty for a file of 1000 bytes or
    // less or one that cannot be read.
    static QStringList appSecretsInFile(const QString &path);
};
