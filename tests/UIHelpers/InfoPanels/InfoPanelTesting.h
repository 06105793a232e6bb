// What the tests of the information panels share: a release-notes target that
// records what it receives, records with a configuration entry, appcast texts,
// and the service addresses pointed at a stand-in server.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <functional>

namespace InfoPanelTesting {

// Records the pages and switches it receives, in order.
class RecordingTarget : public ReleaseNotesTarget {
public:
    struct Event {
        QString kind;   // "page", "readability", "remote", "overlay"
        QString value;
    };
    QList<Event> events;
    bool current = true;
    // How often a page or switch was offered while the target was not current.
    mutable int refused = 0;

    bool isCurrent() const override
    {
        if (!current) ++refused;
        return current;
    }

    QStringList pages() const
    {
        QStringList out;
        for (const Event &e : events)
            if (e.kind == QLatin1String("page")) out << e.value;
        return out;
    }
    // The pages after the empty one every routing begins with.
    QStringList contentPages() const
    {
        QStringList out = pages();
        if (!out.isEmpty()) out.removeFirst();
        return out;
    }
    QString lastPage() const { return pages().isEmpty() ? QString() : pages().last(); }
    QString last(const char *kind) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->kind == QLatin1String(kind)) return it->value;
        return QString();
    }
    bool has(const char *kind) const { return !last(kind).isNull(); }
    // Waits for at least n pages after the empty one.
    bool waitForContentPages(int n, int timeoutMs = 10000) const
    {
        return TestSupport::runEventLoopUntil([&] { return contentPages().size() >= n; }, timeoutMs);
    }

protected:
    void loadHTMLString(const QString &html) override { events.append({QStringLiteral("page"), html}); }
    void doEnableReadability(bool on) override
    {
        events.append({QStringLiteral("readability"), on ? QStringLiteral("on") : QStringLiteral("off")});
    }
    void doSetRemoteHTMLURL(const QString &link) override { events.append({QStringLiteral("remote"), link}); }
    void doShowInformationOverlay(const QString &explanation) override
    {
        events.append({QStringLiteral("overlay"), explanation});
    }
};

// The kind of a page the target received, told by its own head (a combined page
// of several releases holds other pages' styles further on).
inline QString pageKind(const QString &page)
{
    if (page.contains(QLatin1String("Please wait while the release notes are loaded"))) return QStringLiteral("redirect");
    if (page.contains(QLatin1String("Please wait while more complete release notes"))) return QStringLiteral("interim");
    const qsizetype style = page.indexOf(QLatin1String("<style>body {"));
    if (style < 0) return QStringLiteral("other");
    const QStringView head = QStringView(page).mid(style + 13);
    if (head.startsWith(QLatin1String("overflow-wrap: break-word; font-family: -apple-system")))
        return page.contains(QLatin1String("You can find Release-Notes for this update here:")) ? QStringLiteral("link")
                                                                                                : QStringLiteral("styled");
    if (head.startsWith(QLatin1String("font-family: -apple-system"))) return QStringLiteral("plain");
    return QStringLiteral("other");
}

// Installs a configuration file with the given entries (JSON texts by bundle
// identifier) for the scope's lifetime. `beforeLookup`, when given, runs on the
// asking thread before every lookup of the file (a test may hold it there).
class EntriesScope {
public:
    explicit EntriesScope(const QList<QPair<QString, QByteArray>> &entries = {}, std::function<void()> beforeLookup = {})
    {
        QJsonObject mapping;
        for (const auto &entry : entries) mapping.insert(entry.first, QJsonDocument::fromJson(entry.second).object());
        auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}});
        AppInfoServices::setConfigFileProvider([file, beforeLookup] {
            if (beforeLookup) beforeLookup();
            return file;
        });
    }
    ~EntriesScope() { AppInfoServices::reset(); }
    EntriesScope(const EntriesScope &) = delete;
    EntriesScope &operator=(const EntriesScope &) = delete;
};

// Points the product website, backend, review service, code-hosting and
// file-hosting addresses at the server, and chooses whether the computer counts
// as online.
class ServicesScope {
public:
    explicit ServicesScope(const TestSupport::StandInServer &server, bool online = true)
    {
        const QString base = server.baseURLText();
        marlo::setDefaultString(kWebsiteURLKey, base + QStringLiteral("/site/"));
        marlo::setDefaultString(kBackendURLKey, base + QStringLiteral("/backend/"));
        marlo::setDefaultString(kReviewWidgetURLKey, base + QStringLiteral("/reviews/"));
        marlo::setDefaultString(kCodeHostingURLKey, base + QStringLiteral("/gh/"));
        marlo::setDefaultString(kCodeHostingAPIURLKey, base + QStringLiteral("/api/"));
        marlo::setDefaultString(kFileHostingURLKey, base + QStringLiteral("/sf/"));
        setOnline(online);
    }
    ~ServicesScope()
    {
        for (const QString &key :
             {kWebsiteURLKey, kBackendURLKey, kReviewWidgetURLKey, kCodeHostingURLKey, kCodeHostingAPIURLKey, kFileHostingURLKey})
            marlo::removeDefault(key);
        CGIInfoHelper::setOnlineTest({});
    }
    ServicesScope(const ServicesScope &) = delete;
    ServicesScope &operator=(const ServicesScope &) = delete;

    static void setOnline(bool online)
    {
        CGIInfoHelper::setOnlineTest([online] { return online; });
    }
};

// One appcast release.
inline QByteArray feedItem(const QString &version, const QString &shortVersion, const QString &notes = QString(),
                           const QString &notesLink = QString())
{
    QString xml = QStringLiteral("<item><title>%1</title><enclosure url='https://downloads.example/App-%1.zip' "
                                 "sparkle:version='%1' sparkle:shortVersionString='%2'/>")
                      .arg(version, shortVersion);
    if (!notesLink.isNull()) xml += QStringLiteral("<sparkle:releaseNotesLink>%1</sparkle:releaseNotesLink>").arg(notesLink);
    if (!notes.isNull()) xml += QStringLiteral("<description><![CDATA[%1]]></description>").arg(notes);
    return (xml + QStringLiteral("</item>")).toUtf8();
}

// An appcast of the releases.
inline QByteArray feed(const QList<QByteArray> &items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>App</title>";
    for (const QByteArray &i : items) xml += i;
    return xml + "</channel></rss>";
}

} // namespace InfoPanelTesting
