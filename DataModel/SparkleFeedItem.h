// One item of an application's appcast as the feed reader delivers it. All fields
// are texts; a null text is a field the item does not have.
#pragma once

#include <QString>

struct SparkleFeedItem {
    QString bundleVersion;
    QString shortVersionString;
    QString downloadSignatureDSA;
    QString downloadSize;          // decimal text
    QString downloadURL;
    QString minimumSystemVersion;
    QString pubDate;
    QString releaseNotesLink;
    QString releaseNotes;
    QString versionToCompare;
};
