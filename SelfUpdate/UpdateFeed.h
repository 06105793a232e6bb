// The feed of the program's own releases: where it is, the key its updates are
// signed with, fetching it and reading from it whether a newer release is there.
//
// The program's Info.plist names both under the keys every appcast updater
// reads: "SUFeedURL" (an https address) and "SUPublicEDKey" (Base64 of the
// 32-byte Ed25519 public key; the build writes both). The setting "HiddenOptionSelfUpdateFeedURL" replaces the feed's
// address, as the other service settings do (Sources/ServiceSettings.h), so that
// tests and the demo can point it at a server on this computer; the key has no
// such setting. The feed is an appcast (Sources/SparkleFeedParser.h) read with
// the same reader as the applications' feeds.
//
//   QString problem;
//   const QUrl url = UpdateFeed::feedURL(info, &problem);
//   UpdateFeed::fetch(url, [](const QByteArray &body, const QString &problem) { ... });   // main thread
//   const UpdateFeed::Evaluation e = UpdateFeed::evaluate(body, url, info);
#pragma once

#include "DataModel/SparkleFeedItem.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>

// A newer release of the program, as the feed offers it.
struct UpdateOffer {
    SparkleFeedItem item;       // its download address made absolute against the feed's
    QString version;            // shown to the user: the short version, else the bundle version
    QString installedVersion;   // the same for the running program
};

class UpdateFeed {
public:
    static const QString kFeedURLInfoKey;      // "SUFeedURL"
    static const QString kPublicEDKeyInfoKey;  // "SUPublicEDKey"
    static const QString kFeedURLSettingKey;   // "HiddenOptionSelfUpdateFeedURL"
    // A feed larger than this is refused.
    static constexpr qint64 kMaximumFeedBytes = 4 * 1024 * 1024;

    // The feed's address from the setting, else from the Info.plist. Invalid,
    // with the reason in *problem, when neither names one or it is not https.
    static QUrl feedURL(const QVariantMap &info, QString *problem);
    // The public key from the Info.plist; empty, with the reason in *problem,
    // when it is missing or no Base64 of 32 bytes.
    static QString publicEDKey(const QVariantMap &info, QString *problem);

    // GET of the feed (https only, redirects included, at most kMaximumFeedBytes)
    // on a background thread; `done` runs on the main thread with the body, or a
    // null body and the reason.
    static void fetch(const QUrl &url, std::function<void(const QByteArray &body, const QString &problem)> done);

    enum class Verdict { UpdateAvailable, UpToDate, Unreadable };
    struct Evaluation {
        Verdict verdict = Verdict::Unreadable;
        UpdateOffer offer;   // UpdateAvailable, and the versions for UpToDate
        QString problem;     // Unreadable: why
    };
    // The newest release for the running macOS, when it is newer than the
    // installed one (`info`: the running program's Info.plist).
    static Evaluation evaluate(const QByteArray &feed, const QUrl &feedURL, const QVariantMap &info);

    // Whether the release is newer than the versions (bundle versions compared
    // when both have one, else the short versions, else whatever each has).
    static bool isNewer(const SparkleFeedItem &item, const QString &shortVersion, const QString &bundleVersion);
};
