// The checks of the connection test: can this Mac reach the services that scans
// and updates depend on? Four checks, each answering a success flag and the
// row's text:
//
//   backend        form POST of "connection_check.cgi" answering "{STATUS=SUCC}",
//                  and the bulk cask file with more than 1000 entries
//   website        form POST of "velkora/connectiontest.txt" answering
//                  "connection test successful"
//   App Store      the lookup of one known application answering "resultCount"
//   vendor feeds   up to 10 appcasts of the listed applications (and of the
//                  configuration file), 5 of which must answer with "</rss"
//
// Every check blocks on the network and is bounded by its time-outs: call them
// on a background thread. A check that gets no answer in time fails.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppInfo;
class ConfigFile;

class ConnectionTest {
public:
    struct Result {
        bool success = false;
        QString text;
    };

    // Seconds each request may take.
    struct TimeOuts {
        double post = 5;       // the two form POSTs
        double caskFile = 10;  // the bulk cask file
        double lookup = 10;    // the App Store lookup
        double feed = 10;      // each vendor feed
    };

    static constexpr int kMaximumFeeds = 10;
    static constexpr int kRequiredFeeds = 5;
    static constexpr int kMinimumBulkCasks = 1000;   // more are needed

    // The addresses, below the service settings' hosts.
    static QUrl backendCheckURL();     // <backend>connection_check.cgi
    static QUrl bulkCaskFileURL();     // <backend>files/casks_manual/_allcasks.encr
    static QUrl websiteCheckURL();     // <website>velkora/connectiontest.txt
    static QUrl websitePageURL();      // <website>velkora/connectiontest.html
    static QUrl appStoreLookupURL();   // <lookup service>lookup?bundleId=com.apple.iWork.Pages&entity=desktopSoftware

    static Result checkBackend(const TimeOuts &timeOuts);
    static Result checkWebsite(const TimeOuts &timeOuts);
    static Result checkAppStore(const TimeOuts &timeOuts);

    // A random number from low to high, both included.
    using RandomNumber = std::function<int(int low, int high)>;
    // At most 10 feed URLs: first those of the listed applications whose
    // configuration entry has a valid feed URL, taken in random order; then, while
    // fewer than 10, feeds of random identifiers of the configuration's
    // "bundleIDMapping" (a feed may then come twice). Without any entry that has
    // a valid feed, fewer.
    static QStringList collectFeedURLs(const QList<std::shared_ptr<AppInfo>> &apps,
                                       const std::shared_ptr<ConfigFile> &configFile, const RandomNumber &random);
    // Fetches the feeds in order until 5 answered; each tried feed is reported
    // as one line ("<url>  Connection OK \n" or "<url>  FAILED - UNREACHABLE \n").
    static Result checkVendorFeeds(const QStringList &feedURLs, const TimeOuts &timeOuts,
                                   const std::function<void(const QString &line)> &report);

    // The rows' texts.
    static QString hostWorksText(const QString &host, bool works);
    // The backend's failure text carries what was seen: the two notes (0 or 1),
    // the bytes downloaded, the bytes decompressed and the number of entries.
    static QString backendText(const QString &host, bool postAnswered, bool enoughCasks, qint64 downloadedBytes,
                               qint64 decompressedBytes, qint64 entries);
    static QString appStoreText(bool works);
    static QString vendorFeedsText(bool works);
};
