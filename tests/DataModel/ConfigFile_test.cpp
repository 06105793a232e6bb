/*
 * Exercises the signed configuration file from raw bytes to stored copy: the container's checks
 * and error codes, the capped decompression, loading with fallback to the shipped copy, entry
 * lookup, and the acceptance of downloads. Container tests hand bytes straight to the decoder,
 * entry tests build the configuration from a JSON object, and the fixture's tests work on files in
 * a temporary folder while recording error events. A recurring rule is that refused data must
 * leave the stored file as it was when it came from a download, but gets the file deleted when it
 * was read from the local path. Some tests also touch process-wide state such as the defaults, the
 * clock and the downloader.
 */
#include "DataModel/AppInfoPersistence.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Clock.h"
#include "Platform/SystemFacts.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cerrno>

using namespace marlo;

using namespace ConfigFixtures;

namespace {

// Writes the low byte first, as the container stores its numbers. The four bytes must already
// exist in the array.
void putLE32(QByteArray &data, qsizetype offset, quint32 v)
{
    for (int i = 0; i < 4; ++i) data[offset + i] = char((v >> (8 * i)) & 0xFF);
}

// Runs the decoder once and returns its error code, 0 for success. The optional outputs are
// overwritten on each call, so one variable can serve several checks.
int checkCode(const QByteArray &data, QByteArray *decoded = nullptr, ConfigFileError *errorOut = nullptr)
{
    ConfigFileError error;
    const QByteArray out = ConfigFile::uncompressConfigFile(data, &error);
    if (decoded) *decoded = out;
    if (errorOut) *errorOut = error;
    // Null output and a set error must go together, in both directions; callers may then test
    // either one. The check runs for each container passed through here.
    EXPECT_EQ(out.isNull(), error.isSet());
    return error.code;
}

// Gives each test its own folder tree and event recorder, so event counts start from zero. Only
// the folders are created: a test that needs a local or shipped file writes it itself, and leaving
// one out is how a missing file is simulated.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TestSupport::makeTempDir(QStringLiteral("config"));
        local = dir + QStringLiteral("/support/config.json.encr");
        shipped = dir + QStringLiteral("/resources/config.json.encr");
        QDir().mkpath(dir + QStringLiteral("/support"));
        QDir().mkpath(dir + QStringLiteral("/resources"));
    }
    // Returns a snapshot; events that arrive later need another call.
    QList<TestSupport::ErrorEventRecorder::Event> errorEvents() const { return recorder.events; }

    TestSupport::ErrorEventRecorder recorder;
    QString dir, local, shipped;
};

} // namespace

TEST(ConfigFileContainer, GoodFileDecodes)
{
    const QByteArray json = documentWithMapping(3);
    QByteArray decoded;
    EXPECT_EQ(checkCode(signedFile(json), &decoded), 0);
    // The decoded bytes must equal the signed JSON exactly, not merely parse to the same document.
    EXPECT_EQ(decoded, json);
}

TEST(ConfigFileContainer, EveryFailureHasItsCode)
{
    // The layout behind the offsets: magic at 0, payload length at 4, signature bytes from 8, two
    // more magics at 520 and 524, payload from 528, and a closing magic in the last four bytes.
    // The fixed parts take 528 + 4 = 532 bytes, so a correct length field holds the total minus
    // 532.
    const QByteArray good = signedFileWithMapping(3);
    ASSERT_GT(good.size(), 540);
    const qsizetype total = good.size();

    // 540 bytes: right magics and stored length 8 (an empty-looking payload), checked through to the signature.
    QByteArray minimal(540, '\0');
    putLE32(minimal, 0, 0xDEAFBABE);
    // 528 bytes before the payload, 8 of payload and 4 of trailer make 540, which puts the closing
    // magic at 536.
    putLE32(minimal, 4, 8);
    putLE32(minimal, 520, 0xBEEFCAFE);
    putLE32(minimal, 524, 0xB00BB00B);
    putLE32(minimal, 536, 0xDEADC0DE);

    // Each edit works on its own copy, so damage from one case cannot leak into the next and a
    // case fails for one reason.
    auto changed = [&](auto &&edit) {
        QByteArray copy = good;
        edit(copy);
        return copy;
    };
    struct Case {
        const char *name;
        QByteArray data;
        int code;
    };
    // The codes also pin the order of the checks. A null array gives 1 but an empty one 2; the
    // HTML page is padded beyond 540 bytes so that it reaches the magics; a truncated file fails
    // on its length (4) before its trailer (6). Byte 530 lies in the XZ header, yet flipping it
    // gives 9 and not 10: the signature is checked before anything is decompressed. Code 10
    // therefore needs a payload that is properly signed but does not decode.
    const std::vector<Case> cases = {
        {"no data", QByteArray(), 1},
        {"empty", QByteArray(""), 2},
        {"539 bytes", minimal.left(539), 2},
        {"540 bytes", minimal, 9},
        {"first magic", changed([](QByteArray &d) { putLE32(d, 0, 0xDEAFBABF); }), 3},
        {"second magic", changed([](QByteArray &d) { putLE32(d, 520, 0); }), 3},
        {"third magic", changed([](QByteArray &d) { putLE32(d, 524, 0xB00BB00C); }), 3},
        {"html page", QByteArray("<!DOCTYPE html><html><body>") + QByteArray(600, 'x') + "</body></html>", 3},
        {"stored length one more", changed([&](QByteArray &d) { putLE32(d, 4, quint32(total - 531)); }), 4},
        {"stored length one less", changed([&](QByteArray &d) { putLE32(d, 4, quint32(total - 533)); }), 4},
        {"stored length 0", changed([&](QByteArray &d) { putLE32(d, 4, 0); }), 4},
        {"truncated", good.left(total - 10), 4},
        {"trailer", changed([&](QByteArray &d) { d[total - 1] = char(0xDF); }), 6},
        {"flipped payload byte", changed([](QByteArray &d) { d[530] = char(d[530] ^ 0x01); }), 9},
        {"flipped signature byte", changed([](QByteArray &d) { d[100] = char(d[100] ^ 0x80); }), 9},
        {"signed non-XZ payload", ConfigFileWriter::makeContainer(QByteArray(64, 'j'), ConfigFileWriter::developmentKeyPath()), 10},
        {"signed truncated XZ", ConfigFileWriter::makeContainer(ConfigFileWriter::compressXZ(documentWithMapping(50)).chopped(20),
                                                                ConfigFileWriter::developmentKeyPath()), 10},
    };
    for (const Case &c : cases) EXPECT_EQ(checkCode(c.data), c.code) << c.name;
}

TEST(ConfigFileContainer, ErrorsCarryTheirDetails)
{
    ConfigFileError error;
    QByteArray bad = signedFileWithMapping(2);
    putLE32(bad, 0, 7);
    checkCode(bad, nullptr, &error);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(h1)")).toLongLong(), 7);
    // The expected values are positive 64-bit numbers: a magic with its top bit set must be
    // reported unsigned, since a signed 32-bit reading would turn it negative.
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(h2)")).toLongLong(), 0xBEEFCAFELL);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(h3)")).toLongLong(), 0xB00BB00BLL);

    const QByteArray good = signedFileWithMapping(2);
    checkCode(good.left(good.size() - 3), nullptr, &error);
    // The header still states the full size minus 532, while the three missing bytes reduce what
    // actually arrived to the size minus 535.
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(storedPayloadLength)")).toLongLong(), good.size() - 532);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(downloadedPayloadLength)")).toLongLong(), good.size() - 535);

    checkCode(QByteArray(), nullptr, &error);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("info")).toString(), QStringLiteral("nodata"));
    checkCode(QByteArray(100, 'a'), nullptr, &error);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("@(data.length)")).toLongLong(), 100);
    // 100 bytes are below the 540-byte minimum, hence code 2, and the description has to show that
    // code as text.
    EXPECT_TRUE(error.description().contains(QStringLiteral("Code=2")));
}

TEST(ConfigFileContainer, DecompressionStopsAtTheCap)
{
    // Zeros compress to almost nothing: a small file that would decode past the cap.
    const QByteArray atCap(qsizetype(ConfigFile::kMaximumDecodedSize), '\0');
    const QByteArray overCap(qsizetype(ConfigFile::kMaximumDecodedSize) + 1, '\0');
    const QByteArray bomb = ConfigFileWriter::makeContainer(ConfigFileWriter::compressXZ(overCap, 0),
                                                            ConfigFileWriter::developmentKeyPath());
    // Shows that the refusal below comes from the decoded size, since the file itself stays small.
    ASSERT_LT(bomb.size(), 100000);
    EXPECT_EQ(checkCode(bomb), 10);
    QByteArray decoded;
    // The cap is inclusive: exactly that many bytes still decode, one more is an error and not a
    // shortened result.
    EXPECT_EQ(checkCode(ConfigFileWriter::makeContainer(ConfigFileWriter::compressXZ(atCap, 0),
                                                        ConfigFileWriter::developmentKeyPath()), &decoded), 0);
    EXPECT_EQ(decoded.size(), ConfigFile::kMaximumDecodedSize);
}

// The stream's index announces the decoded size, which is refused at once when it
// is too large. Four bytes of stream padding after the stream hide the index: the
// decoder then grows its buffer as the output comes and must stop at the cap.
TEST(ConfigFileContainer, DecodingStopsAtTheCapWithOrWithoutAnAnnouncedSize)
{
    // 3 * 1048576 + 5 = 3145733 bytes, passed to the decoder in place of its usual cap so the test
    // can stay small.
    constexpr qint64 cap = (qint64(3) << 20) + 5;   // reached after the buffer has grown twice
    struct Case {
        qint64 size;
        bool hidden;
        bool decodes;
    };
    const Case cases[] = {
        {cap - 1, false, true}, {cap, false, true}, {cap + 1, false, false},
        {cap - 1, true, true},  {cap, true, true},  {cap + 1, true, false},
    };
    // The sizes just below, at and just above the cap must give the same verdict on both decoding
    // paths.
    for (const Case &c : cases) {
        const QByteArray plain(qsizetype(c.size), 'v');
        QByteArray payload = ConfigFileWriter::compressXZ(plain, 0);
        // The XZ format allows zero padding after a stream in multiples of four bytes, so the
        // payload stays valid and must still decode when it fits.
        if (c.hidden) payload += QByteArray(4, '\0');
        // Calls the decompression step directly; no container or signature is involved.
        const QByteArray decoded = ConfigFile::decompressPayload(payload, cap);
        EXPECT_EQ(!decoded.isNull(), c.decodes) << c.size - cap << (c.hidden ? " hidden" : " announced");
        if (c.decodes) {
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
            EXPECT_TRUE(decoded == plain) << c.size - cap << (c.hidden ? " hidden" : " announced");
        }
    }
}

TEST_F(ConfigFileTest, MissingLocalFileIsReplacedByTheShippedCopy)
{
    ASSERT_TRUE(TestSupport::writeFile(shipped, signedFileWithMapping(4)));
    const auto config = ConfigFile::loadFromPath(local, shipped);
    ASSERT_TRUE(config);
    // The four filler entries are numbered from 0, so app3 is the last one.
    EXPECT_TRUE(config->hasEntryForBundleIdentifier(QStringLiteral("com.example.app3")));
    // The shipped file is copied byte for byte, signature included, and a first start of this kind
    // is no error to report.
    EXPECT_EQ(TestSupport::readFile(local), TestSupport::readFile(shipped));
    EXPECT_TRUE(errorEvents().isEmpty());
}

TEST_F(ConfigFileTest, TruncatedLocalFileIsDeletedWithoutEventAndReplacedOnTheNextLoad)
{
    ASSERT_TRUE(TestSupport::writeFile(shipped, signedFileWithMapping(4)));
    // Sixty entries keep the file above 540 bytes even after losing 100, so it fails on the length
    // field and not on the minimum size.
    const QByteArray newer = signedFileWithMapping(60);
    ASSERT_GT(newer.size() - 100, 540);
    ASSERT_TRUE(TestSupport::writeFile(local, newer.chopped(100)));
    // The failing load only clears the way. It returns nothing although a shipped copy is at hand;
    // the next load finds the local file missing and copies the shipped one.
    EXPECT_FALSE(ConfigFile::loadFromPath(local, shipped));
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_TRUE(errorEvents().isEmpty());

    const auto config = ConfigFile::loadFromPath(local, shipped);
    ASSERT_TRUE(config);
    // Four entries, not sixty, prove that the data comes from the shipped copy.
    EXPECT_EQ(config->dictionary().value(QLatin1String("bundleIDMapping")).toObject().size(), 4);
}

TEST_F(ConfigFileTest, TamperedLocalFileIsNeverLoadedAndReported)
{
    QByteArray tampered = signedFileWithMapping(5);
    // One flipped payload bit leaves magics and lengths intact, so only the signature check can
    // notice it.
    tampered[530] = char(tampered[530] ^ 0x20);
    ASSERT_TRUE(TestSupport::writeFile(local, tampered));
    // No shipped copy exists in this test, so nothing can stand in for the refused file.
    EXPECT_FALSE(ConfigFile::loadFromPath(local, shipped));
    EXPECT_FALSE(QFileInfo::exists(local));
    // Unlike truncation, which passes without an event, a bad signature must be reported, and
    // exactly once.
    const auto events = errorEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].code, 200);
    const QString errorInfo = events[0].info.value(QStringLiteral("errorInfo")).toString();
    EXPECT_TRUE(errorInfo.contains(QStringLiteral("Code=9"))) << errorInfo.toStdString();
    // False because the file was there before the load; the flag tells a damaged local file from a
    // damaged fresh copy.
    EXPECT_EQ(events[0].info.value(QStringLiteral("@(didJustCopyIt)")), QVariant(false));
    // The report's keys, as the product server files them.
    EXPECT_EQ(events[0].info.keys(), (QStringList{"@(configLocalFilePath.fileURL.fileSize)", "@(data.length)", "@(didJustCopyIt)",
                                                  "configAttributes.description", "errorInfo", "suppDirAttributes.description"}));
    const QString folder = events[0].info.value(QStringLiteral("suppDirAttributes.description")).toString();
    for (const char *key : {"NSFileSize", "NSFileType = NSFileTypeDirectory", "NSFileOwnerAccountName",
                            "NSFileGroupOwnerAccountName", "NSFilePosixPermissions", "NSFileModificationDate"})
        EXPECT_TRUE(folder.contains(QLatin1String(key))) << key << " in " << folder.toStdString();
}

TEST_F(ConfigFileTest, DocumentThatIsNoObjectCountsAsEmpty)
{
    // Signature and JSON are both valid here, but an array has no top-level object. It is treated
    // like the empty object below: no configuration, the file deleted, one event per load.
    ASSERT_TRUE(TestSupport::writeFile(local, signedFile("[1,2,3]")));
    EXPECT_FALSE(ConfigFile::loadFromPath(local, shipped));
    // Written anew because the next load needs a file of its own; the shipped copy is absent too.
    ASSERT_TRUE(TestSupport::writeFile(local, signedFile("{}")));
    EXPECT_FALSE(ConfigFile::loadFromPath(local, shipped));
    EXPECT_FALSE(QFileInfo::exists(local));
    EXPECT_EQ(errorEvents().size(), 2);
}

TEST(ConfigFileEntries, UnknownIdentifierGivesAnEmptyEntry)
{
    // Built straight from the object, so entry lookup is tested without files, signatures or
    // compression.
    const ConfigFile config(QJsonDocument::fromJson(documentWithMapping(2)).object());
    const QString unknown = QStringLiteral("com.example.unknown");
    EXPECT_FALSE(config.hasEntryForBundleIdentifier(unknown));
    EXPECT_FALSE(config.hasNonignoreEntryForBundleIdentifier(unknown));
    // An unknown identifier yields an empty entry instead of a failure, so callers can query it
    // without checking first. Single values then come back as invalid variants and lists as empty
    // ones.
    const ConfigFileEntry entry = config.entryForBundleIdentifier(unknown);
    EXPECT_TRUE(entry.dictionary().isEmpty());
    const std::vector<QVariant> values = {
        entry.caskName(), entry.caskHasNoVersion(), entry.transformationNeededForBV(), entry.transformationNeededForSVS(),
        entry.updateExplanation(), entry.dynamicHomepageURL(), entry.feedURL(), entry.feedURLForARM(),
        entry.alternativeSupportedBranches(), entry.mainBranchName(), entry.isIgnored(), entry.isOverriddenToBundleID(),
        entry.isOverriddenToBundleIDAppStore(), entry.isOverriddenToBundleIDOutOfStore(), entry.shouldUseSpecialComparator(),
        entry.shouldFixupVersionInformation(), entry.paidReleases(), entry.copyInfoFromBundleID(), entry.installPath(),
    };
    for (size_t i = 0; i < values.size(); ++i) EXPECT_FALSE(values[i].isValid()) << "accessor " << i;
    EXPECT_TRUE(entry.ignoredUpdates().isEmpty());
    EXPECT_TRUE(entry.mislabeledUpdates().isEmpty());
    EXPECT_TRUE(entry.mislabeledPatterns().isEmpty());
    EXPECT_TRUE(entry.ignoredPatterns().isEmpty());
    EXPECT_FALSE(entry.hasValidFeedURL());
    EXPECT_EQ(entry.description(), QStringLiteral("(null)|(null)|(null)|(null)|(null)|(null)|(null)|(null)"));
}

TEST(ConfigFileEntries, IgnoreMarksAndPresence)
{
    const QJsonObject extra{{QStringLiteral("com.example.ig"), QJsonObject{{QStringLiteral("ig"), 1}}},
                            {QStringLiteral("com.example.ic"), QJsonObject{{QStringLiteral("ic"), 0}}},
                            {QStringLiteral("com.example.plain"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("x")}}}};
    // A count of 0 adds no filler, so the mapping holds just the three entries above.
    const ConfigFile config(QJsonDocument::fromJson(documentWithMapping(0, extra)).object());
    EXPECT_TRUE(config.hasEntryForBundleIdentifier(QStringLiteral("com.example.ig")));
    EXPECT_FALSE(config.hasNonignoreEntryForBundleIdentifier(QStringLiteral("com.example.ig")));
    // The mark counts by its presence: "ic" is 0 here and the entry is still an ignored one.
    EXPECT_FALSE(config.hasNonignoreEntryForBundleIdentifier(QStringLiteral("com.example.ic")));
    EXPECT_TRUE(config.hasNonignoreEntryForBundleIdentifier(QStringLiteral("com.example.plain")));
    EXPECT_FALSE(config.hasEntryForBundleIdentifier(QString()));
}

TEST(ConfigFileEntries, IndirectIgnoreListsAndTheirCaseRules)
{
    // Prefixes, suffixes and plain substrings match case exactly, and only the last list
    // disregards case. The QString() among the prefixes would be a prefix of every identifier, so
    // com.example.editor staying unignored shows that such an item is skipped.
    const QJsonObject top{
        {QStringLiteral("ignoredBundleIDPrefixes"), QJsonArray{QStringLiteral("com.apple."), QString()}},
        {QStringLiteral("ignoredBundleIDSuffixes"), QJsonArray{QStringLiteral(".helper")}},
        {QStringLiteral("ignoredBundleIDSubstrings"), QJsonArray{QStringLiteral("Uninstaller")}},
        {QStringLiteral("ignoredBundleIDSubstringsCaseInsensitive"), QJsonArray{QStringLiteral("crashReporter")}},
    };
    const ConfigFile config(QJsonDocument::fromJson(documentWithMapping(1, {}, top)).object());
    const std::vector<std::pair<const char *, bool>> cases = {
        {"com.apple.Safari", true}, {"COM.APPLE.Safari", false},
        {"com.example.helper", true}, {"com.example.Helper", false},
        {"com.example.Uninstaller.app", true}, {"com.example.uninstaller.app", false},
        {"com.example.CrashReporter", true}, {"com.example.CRASHREPORTER.x", true},
        {"com.example.editor", false}, {"", false},
    };
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(config.isBundleIdentifierIgnoredIndirectly(QString::fromUtf8(id)), expected) << id;
    // Without the lists nothing is ignored.
    const ConfigFile bare(QJsonDocument::fromJson(documentWithMapping(1)).object());
    EXPECT_FALSE(bare.isBundleIdentifierIgnoredIndirectly(QStringLiteral("com.apple.Safari")));
}

TEST_F(ConfigFileTest, DownloadNeedsMoreThan500MappingEntries)
{
    const QByteArray old = signedFileWithMapping(3);
    ASSERT_TRUE(TestSupport::writeFile(local, old));
    // The defaults outlive a single test, so an older stamp has to go first; otherwise its absence
    // after the rejection would prove nothing.
    removeDefault(QStringLiteral("LastConfigFileUpdate"));

    // Exactly 500 entries are still too few, 501 are enough. A refusal for this reason is silent
    // and touches neither the file nor the stamp.
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(signedFileWithMapping(500), local), ConfigFile::UpdateOutcome::Rejected);
    EXPECT_EQ(TestSupport::readFile(local), old);
    EXPECT_TRUE(errorEvents().isEmpty());
    EXPECT_FALSE(defaultObject(QStringLiteral("LastConfigFileUpdate")).isValid());

    const QByteArray fresh = signedFileWithMapping(501);
    // A fixed time allows an exact comparison with the stored stamp.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    Platform::Clock::setNow(now);   // the stamp is read against the program's clock
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(fresh, local), ConfigFile::UpdateOutcome::Accepted);
    Platform::Clock::setNow(QDateTime());
    EXPECT_EQ(TestSupport::readFile(local), fresh);
    EXPECT_EQ(defaultObject(QStringLiteral("LastConfigFileUpdate")).toDateTime(), now);

    // No mapping at all, or nothing downloaded: rejected too.
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(signedFile("{\"other\":1}"), local), ConfigFile::UpdateOutcome::Rejected);
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(QByteArray(), local), ConfigFile::UpdateOutcome::Rejected);
    // Both refusals must leave the file accepted above in place.
    EXPECT_EQ(TestSupport::readFile(local), fresh);
}

TEST_F(ConfigFileTest, DownloadedHTMLPageIsRejectedWithEvent121)
{
    const QByteArray old = signedFileWithMapping(3);
    ASSERT_TRUE(TestSupport::writeFile(local, old));
    // The 600 blanks lift the page over the 540-byte minimum, so it is turned down for its content
    // and not for being short.
    const QByteArray page = "<html><head><title>502 Bad Gateway</title></head><body>" + QByteArray(600, ' ') + "</body></html>";
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(page, local), ConfigFile::UpdateOutcome::Rejected);
    EXPECT_EQ(TestSupport::readFile(local), old);
    const auto events = errorEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].code, 121);
    // The event carries the whole download in Base64, which keeps arbitrary bytes intact as text.
    EXPECT_EQ(events[0].info.value(QStringLiteral("fullConfigFile")), QVariant(QString::fromLatin1(page.toBase64())));
    EXPECT_EQ(events[0].info.keys(), (QStringList{"@(configData.length)", "@(dict.count)", "@(mapping.count)",
                                                  "@(uncompressedConfigData.length)", "fullConfigFile",
                                                  "uncompressError.description"}));
    // A tampered container is rejected too, but without an event.
    QByteArray tampered = signedFileWithMapping(600);
    tampered[530] = char(tampered[530] ^ 1);
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(tampered, local), ConfigFile::UpdateOutcome::Rejected);
    // Still the one event from the HTML page.
    EXPECT_EQ(errorEvents().size(), 1);
}

TEST_F(ConfigFileTest, WriteIntoAMissingFolderFailsWithCode4)
{
    // The content is acceptable, so the outcome is WriteFailed and not Rejected: validation passed
    // and only the storing went wrong. The missing folder is not created on the way.
    ConfigFile::WriteFailure failure;
    const QString path = dir + QStringLiteral("/gone/config.json.encr");
    EXPECT_EQ(ConfigFile::storeDownloadedConfigFile(signedFileWithMapping(501), path, &failure),
              ConfigFile::UpdateOutcome::WriteFailed);
    EXPECT_EQ(failure.code, 4);
    EXPECT_TRUE(ConfigFile::writeFailureMessage(failure).contains(QStringLiteral("seems to have been deleted")));
    // Code 512, which a write broken off midway also reports, gets the general text instead of the
    // one about a deleted folder.
    EXPECT_TRUE(ConfigFile::writeFailureMessage({512, 28, QStringLiteral("x")}).contains(QStringLiteral("unknown error")));
}

// A write that fails midway leaves the stored file whole and nothing beside it.
TEST_F(ConfigFileTest, AWriteThatFailsMidwayKeepsTheStoredFile)
{
    const QByteArray old = signedFileWithMapping(3);
    ASSERT_TRUE(TestSupport::writeFile(local, old));
    const QByteArray fresh = signedFileWithMapping(501);
    ConfigFile::WriteFailure failure;
    // Declared outside the block because the result is examined after the limit has ended.
    ConfigFile::UpdateOutcome outcome;
    {
        // Half the file's size lets the write begin and then fail. The block ends the limit before
        // the checks, so nothing they write is affected, and an early return from the ASSERT ends
        // it too.
        TestSupport::FileSizeLimit limit(fresh.size() / 2);
        ASSERT_TRUE(limit.active());
        outcome = ConfigFile::storeDownloadedConfigFile(fresh, local, &failure);
    }
    EXPECT_EQ(outcome, ConfigFile::UpdateOutcome::WriteFailed);
    EXPECT_EQ(failure.code, 512);
    EXPECT_EQ(failure.underlyingCode, EFBIG);
    EXPECT_EQ(TestSupport::readFile(local), old);
    // No partly written temporary file may remain in the folder.
    EXPECT_EQ(TestSupport::fileNames(QFileInfo(local).absolutePath()), QStringList{QStringLiteral("config.json.encr")});
    ASSERT_EQ(errorEvents().size(), 1);
    EXPECT_EQ(errorEvents()[0].code, 201);
    EXPECT_EQ(errorEvents()[0].info.keys(), (QStringList{"@(configData.length)", "@(xq.suppDir.fileExists)", "error.description",
                                                         "suppDirAttributes.description"}));
}

TEST_F(ConfigFileTest, UpdateCallsExactlyOneCallbackOnTheMainThread)
{
    struct Step {
        QByteArray served;   // null: the request failed
        bool expectCompletion;
    };
    const QByteArray good = signedFileWithMapping(501);
    // The good download must come first: the later steps check that the file it stored survives a
    // failed request and an HTML answer.
    const std::vector<Step> steps = {{good, true}, {QByteArray(), false}, {QByteArray("<html></html>"), false}};
    // An update takes no path and writes to the program's own location, so this test uses that one
    // and not the fixture's folder.
    const QString path = ConfigFile::localPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    for (const Step &step : steps) {
        // The downloader and both callbacks refer to locals of this round, so the round must not
        // end before a callback has come.
        ConfigFile::setDownloader([&] { return step.served; });
        int completions = 0, errors = 0;
        ConfigFile::updateConfigFileWithCompletion([&] { ++completions; }, [&] { ++errors; });
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return completions + errors > 0; }, 10000));
        // The wait above ends at the first callback; this extra time would let a wrong second one
        // arrive and be counted.
        TestSupport::runEventLoopFor(50);
        EXPECT_EQ(completions, step.expectCompletion ? 1 : 0);
        EXPECT_EQ(errors, step.expectCompletion ? 0 : 1);
        EXPECT_EQ(TestSupport::readFile(path), good);   // a rejected download keeps the stored file
    }
    // Without a downloader every update is rejected.
    ConfigFile::setDownloader({});
    int errors = 0;
    ConfigFile::updateConfigFileWithCompletion([] {}, [&] { ++errors; });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return errors > 0; }, 10000));
}

TEST_F(ConfigFileTest, HomepagesPreferTheNewerDownloadedCopy)
{
    const QString downloaded = dir + QStringLiteral("/support/homepages.json");
    const QString shippedHP = dir + QStringLiteral("/resources/homepages.json");
    ASSERT_TRUE(TestSupport::writeFile(shippedHP, "{\"com.example.a\":\"https://a.example/shipped\"}"));
    ASSERT_TRUE(TestSupport::writeFile(downloaded, "{\"com.example.a\":\"https://a.example/new\"}"));
    // Sets the modification time explicitly, because files written moments apart could carry the
    // same one and the choice between the copies depends on it. The file must be open for its time
    // to be changed.
    auto setAge = [](const QString &path, int secondsAgo) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    setAge(shippedHP, 100);
    setAge(downloaded, 10);
    EXPECT_EQ(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.a"), downloaded, shippedHP),
              QStringLiteral("https://a.example/new"));
    // An identifier missing from the list gives null, not an empty address.
    EXPECT_TRUE(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.b"), downloaded, shippedHP).isNull());
    // Now the download is 900 seconds older than the shipped list, as after a program update, and
    // the shipped address wins.
    setAge(downloaded, 1000);
    EXPECT_EQ(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.a"), downloaded, shippedHP),
              QStringLiteral("https://a.example/shipped"));
    // An unreadable shipped copy deletes the downloaded one all the same.
    ASSERT_TRUE(TestSupport::writeFile(shippedHP, "not json"));
    // Rewriting the file made it brand new; 100 seconds still leaves it newer than the downloaded
    // copy at 1000.
    setAge(shippedHP, 100);
    EXPECT_TRUE(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.a"), downloaded, shippedHP).isNull());
    EXPECT_FALSE(QFileInfo::exists(downloaded));
}

TEST(ConfigFileShippedCopy, TheBuildShipsTheHomepagesList)
{
    // Created before the lookups so that it sees the checks failing in them.
    TestSupport::FailedCheckRecorder checks;
    const QString shipped = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/homepages.json");
    // Nothing exists at this path in the new folder, so the answers can only come from the shipped
    // list.
    const QString downloaded = TestSupport::makeTempDir(QStringLiteral("hp")) + QStringLiteral("/homepages.json");
    EXPECT_EQ(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.editor"), downloaded, shipped),
              QStringLiteral("https://example.com/editor/"));
    EXPECT_TRUE(ConfigFile::homepageForBundleIdentifier(QStringLiteral("com.example.unlisted"), downloaded, shipped).isNull());
    EXPECT_TRUE(checks.texts().isEmpty()) << checks.texts().join('\n').toStdString();
}

TEST(ConfigFileShippedCopy, TheBuildShipsALoadableSignedCopy)
{
    QByteArray decoded;
    const QByteArray shipped = TestSupport::readFile(QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/config.json.encr"));
    // The copy in the built program passes the same container and signature checks as a downloaded
    // one. The test stops here on failure, as there would be no JSON to count.
    ASSERT_EQ(checkCode(shipped, &decoded), 0);
    const QJsonObject root = QJsonDocument::fromJson(decoded).object();
    // 501 is also the smallest mapping accepted from a download.
    EXPECT_GE(root.value(QLatin1String("bundleIDMapping")).toObject().size(), 501);
}

// Other processes and later versions find the stored files by these names.
TEST(ConfigFileShippedCopy, StoredFilesKeepTheirNames)
{
    EXPECT_EQ(ConfigFile::localPath(), xq->suppDir() + QStringLiteral("/config.json.encr"));
    EXPECT_EQ(ConfigFile::shippedPath(), xq->resDir() + QStringLiteral("/config.json.encr"));
    EXPECT_EQ(AppInfoListFile::defaultPath(), xq->suppDir() + QStringLiteral("/savedAppInfo3.plist"));
}
