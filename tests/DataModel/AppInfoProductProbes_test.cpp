/*
 * Checks how a paid upgrade is predicted from licence files on disk, how bundle identifiers are
 * cleaned for web addresses, and how Apple silicon support is looked up. A shared fixture freezes
 * the clock and empties the support folder, so table rows can place their dates to the second
 * around one fixed moment. The licence tests write property lists where the probes look and then
 * ask AppInfo for its verdict. The last test walks one record from its configuration entry through
 * its cask to a local HTTPS server, which is asked only when the first two give no answer.
 */
#include "DataModel/AppInfo.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTimeZone>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace marlo;

using TestSupport::StandInServer;

namespace {

const QDateTime kNow = QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());
const QString kBTTFolder = QStringLiteral("~/Library/Application Support/BetterTouchTool");
const QString kSketchRecord = QStringLiteral("~/Library/Application Support/com.bohemiancoding.sketch3/.license");

class Probes : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Clock::setNow(kNow);
        // A licence file left by an earlier test would change the cases that expect no record, so
        // the whole tree goes first.
        QDir(Platform::expandTilde(QStringLiteral("~/Library/Application Support"))).removeRecursively();
    }
    // The clock, the service providers and the website option are shared by the whole process, so
    // a value left behind would reach the next test.
    void TearDown() override
    {
        Platform::Clock::setNow(QDateTime());
        AppInfoServices::reset();
        removeDefault(QStringLiteral("HiddenOptionWebsiteURL"));
    }

    // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper: the
    // calling test goes on without the file. The parent folder is created each time because
    // callers delete it between cases.
    static void writeRecord(const QString &tildePath, const QVariantMap &record)
    {
        const QString path = Platform::expandTilde(tildePath);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(Platform::plistToFile(record, path, Platform::PlistFormat::XML));
    }
    // An invalid QVariant leaves the purchase date out of the record altogether, which is how the
    // lifetime case gets a licence without a date.
    static QVariantMap bttLicence(const QString &type, const QVariant &purchased)
    {
        QVariantMap record{{QStringLiteral("licenseType"), type}};
        if (purchased.isValid()) record.insert(QStringLiteral("purchaseDate"), purchased);
        return record;
    }
};

constexpr qint64 kDay = 86400;

} // namespace

// A purchase within the last 730 days predicts no payment. The limit itself still counts: 730 *
// 86400 = 63072000 seconds gives false, and one second more gives true. With several records the
// latest purchase decides, so 900 and 10 days together give false. A missing folder or an
// unreadable date predicts a payment.
TEST_F(Probes, BetterTouchToolLicenceTable)
{
    struct Case {
        const char *what;
        QList<QVariantMap> records;   // written as 0.bttlicense, 1.bttlicense, ...
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no folder", {}, true},
        {"bought 731 days ago", {bttLicence("standard", kNow.addSecs(-731 * kDay))}, true},
        {"bought a year ago", {bttLicence("standard", kNow.addSecs(-365 * kDay))}, false},
        {"exactly 730 days ago", {bttLicence("standard", kNow.addSecs(-730 * kDay))}, false},
        {"730 days and a second ago", {bttLicence("standard", kNow.addSecs(-730 * kDay - 1))}, true},
        {"latest of two purchases counts",
         {bttLicence("standard", kNow.addSecs(-900 * kDay)), bttLicence("standard", kNow.addSecs(-10 * kDay))},
         false},
        {"lifetime wins", {bttLicence("standard", kNow.addSecs(-900 * kDay)), bttLicence("Lifetime", QVariant())}, false},
        {"date as ISO text", {bttLicence("standard", kNow.addSecs(-100 * kDay).toString(Qt::ISODate))}, false},
        {"unreadable date", {bttLicence("standard", QStringLiteral("yesterday"))}, true},
    };
    for (const Case &c : cases) {
        const QString folder = Platform::expandTilde(kBTTFolder);
        // Without this, 1.bttlicense of a two-record case would survive into the next case, where
        // only 0.bttlicense is rewritten.
        QDir(folder).removeRecursively();
        for (int i = 0; i < c.records.size(); ++i)
            writeRecord(kBTTFolder + QStringLiteral("/%1.bttlicense").arg(i), c.records.at(i));
        EXPECT_EQ(AppInfo::betterTouchToolProbePredictsPaidUpgrade(), c.expected) << c.what;
    }
    // Files of another kind in the folder are not licence records.
    QDir(Platform::expandTilde(kBTTFolder)).removeRecursively();
    // The record is a lifetime licence bought just now, so it would predict no payment if the
    // probe read it.
    writeRecord(kBTTFolder + QStringLiteral("/settings.plist"), bttLicence("lifetime", kNow));
    EXPECT_TRUE(AppInfo::betterTouchToolProbePredictsPaidUpgrade());
}

// No payment is predicted only for a record that is marked valid and has an expiry not before now.
// An expiry equal to the clock still counts, while one 86400 seconds earlier does not. A valid
// record without a date is treated like an expired one.
TEST_F(Probes, SketchLicenceTable)
{
    struct Case {
        const char *what;
        // std::nullopt means no file at all, as opposed to a file that lacks a key.
        std::optional<QVariantMap> record;
        bool expected;
    };
    const auto licence = [](bool valid, const QVariant &expiry) {
        return QVariantMap{{QStringLiteral("valid"), valid}, {QStringLiteral("updatesExpirationDate"), expiry}};
    };
    const std::vector<Case> cases = {
        {"no record", std::nullopt, true},
        {"updates until next month", licence(true, kNow.addSecs(30 * kDay)), false},
        {"updates ended yesterday", licence(true, kNow.addSecs(-kDay)), true},
        {"updates end right now", licence(true, kNow), false},
        {"record not valid", licence(false, kNow.addSecs(30 * kDay)), true},
        {"valid without a date", QVariantMap{{QStringLiteral("valid"), true}}, true},
    };
    for (const Case &c : cases) {
        QFile::remove(Platform::expandTilde(kSketchRecord));
        if (c.record) writeRecord(kSketchRecord, *c.record);
        EXPECT_EQ(AppInfo::sketchProbePredictsPaidUpgrade(), c.expected) << c.what;
    }
}

// One record is asked three times while only its identifier or the files on disk change, so the
// verdict has to be worked out anew on each call. The step from 4.0 to 5.0 stays the same
// throughout.
TEST_F(Probes, PaidUpgradePredictionUsesTheProductsProbes)
{
    auto app = std::make_shared<AppInfo>();
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("4.0"), QStringLiteral("400")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("5.0"), QStringLiteral("500")));   // a major change
    app->setBundleIdentifier(AppInfo::kBetterTouchToolBundleIdentifier);
    writeRecord(kBTTFolder + QStringLiteral("/a.bttlicense"), bttLicence("standard", kNow.addSecs(-10 * kDay)));
    EXPECT_FALSE(app->couldBePaidUpgrade());
    app->setBundleIdentifier(QStringLiteral("com.bohemiancoding.sketch3"));
    EXPECT_TRUE(app->couldBePaidUpgrade());   // no Sketch licence
    // One remaining day of updates is enough to turn round the verdict just given for the missing
    // file.
    writeRecord(kSketchRecord, {{QStringLiteral("valid"), true}, {QStringLiteral("updatesExpirationDate"), kNow.addSecs(kDay)}});
    EXPECT_FALSE(app->couldBePaidUpgrade());
}

// Slashes, bars, spaces and the ä are dropped without a replacement, while dots inside the text,
// hyphens and underscores stay. Leading dots go too, so "..." becomes empty. A type prefix loses
// its bars but keeps its letters, as "sscom.examplesaver" shows.
TEST(ProductWebsite, NormalizeBundleIDTable)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"..com.example/app", "com.exampleapp"},
        {"com.example.App-2_x", "com.example.App-2_x"},
        {"|ss|com.example saver", "sscom.examplesaver"},
        {"...", ""},
        {"com.exämple.app", "com.exmple.app"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(AppInfo::normalizeBundleID(in), out) << in.toStdString();
}

TEST_F(Probes, AppleSiliconInformation)
{
    StandInServer server(StandInServer::Scheme::Https);
    ASSERT_TRUE(server.start());
    // The scope object has to outlive the requests below, which reach the server over HTTPS.
    TestSupport::ExtraCAScope trust(StandInServer::testCAFile());
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), server.baseURLText());
    // This is "..com.example/app" after normalizeBundleID, so a matching request also proves that
    // the cleaned identifier is used.
    const QString page = QStringLiteral("/app_updates/appinfo/com.exampleapp/index.html");

    const QJsonObject entries = QJsonDocument::fromJson(R"({"com.example.feed":{"feas":"https://example.com/arm.xml"}})").object();
    auto file = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
    AppInfoServices::setConfigFileProvider([file] { return file; });

    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(QStringLiteral("com.example.feed"));
    // The "feas" address in the entry settles the question, and the update state then picks one of
    // the two known answers.
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionKnownNoUpdate);
    app->setHasUpdate(UpdateAvailable);
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionKnownUpdatePending);

    app->setBundleIdentifier(QStringLiteral("..com.example/app"));
    // No entry exists for this identifier, so the quoted "arm" in the cask has to answer. The
    // update state set above still holds, hence the pending result.
    app->setUpdateInfoCask(UpdateInfoCask::initWithContents(QStringLiteral(R"({"revs":[{"arch":"arm"}]})"), QString(),
                                                            QString(), QString()));
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionKnownUpdatePending);
    EXPECT_TRUE(server.requests().isEmpty());   // the entry or the cask answered

    // The word must stand in quotes: "arm64" is no answer, so the website is asked.
    app->setUpdateInfoCask(UpdateInfoCask::initWithContents(QStringLiteral(R"({"arch":"arm64"})"), QString(), QString(), QString()));
    server.setResponse(page, StandInServer::Answer::withBody("<li>AppleSilicon(ARM)</li>", 200, "text/html"));
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionOnWebsite);
    // A fatal check is needed here because at(0) below must not index an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).path, page);
    EXPECT_EQ(server.requests().at(0).method, QByteArray("GET"));

    server.setResponse(page, StandInServer::Answer::withBody("<li>Intel</li>", 200, "text/html"));
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionUnknown);
    // A dropped connection ends in the same answer as a page without the marker, so the result
    // alone does not tell the two apart.
    server.setResponse(page, StandInServer::Answer::dropped());
    EXPECT_EQ(app->fetchARMVersionDetails(), ARMVersionUnknown);
}
