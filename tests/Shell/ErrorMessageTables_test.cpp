/*
 * Pins the two error-message tables an AppDelegate builds: scan codes 100 to 126 and install codes
 * 1 to 53, each mapped to the text users read. The fixture stores a backend address and then has
 * its delegate build both tables; the tests read them as whole maps or one text at a time. Between
 * them they fix the set of codes, the constant behind each number, the codes that carry
 * placeholders, chosen wordings and the server name inside two texts. Adding a code therefore
 * touches several lists here: a scan code 127 would change the range loop, the member list and the
 * codes expected to be absent.
 */
#include "Engine/AppScanHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Shell/AppDelegate.h"
#include "Sources/ServiceSettings.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace marlo;

namespace {

// GoogleTest constructs a new fixture for each test, so each one gets its own delegate and freshly
// built tables.
class ErrorMessageTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored before the tables are built, because two of the texts are expected to contain
        // this host. The port and path are there to show that neither ends up in a text.
        setDefaultString(kBackendURLKey, QStringLiteral("https://backend.example.test:8443/cgi/"));
        delegate.setupScanErrorMessageDictionary();
        delegate.setupInstallErrorMessageDictionary();
    }
    // The setting is stored outside the fixture object, so without this it would outlive the test
    // and reach others that read the same key.
    void TearDown() override { removeDefault(kBackendURLKey); }
    // QMap's value() gives an empty string for a code that is not in the table, so an empty result
    // can mean either a missing entry or an empty text.
    QString scanText(int code) const { return delegate.readableScanErrorMessageDictionary().value(code); }
    QString installText(int code) const { return delegate.readableInstallErrorMessageDictionary().value(code); }
    AppDelegate delegate;
};

// Splits a table by whether a text contains the marker "XXX": true returns the codes whose text
// has it, false returns the remaining ones. The match is case-sensitive and may be anywhere in the
// text.
QSet<int> codesOf(const QMap<int, QString> &table, bool placeholders)
{
    QSet<int> out;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (it.value().contains(QStringLiteral("XXX")) == placeholders) out.insert(it.key());
    return out;
}

} // namespace

TEST_F(ErrorMessageTablesTest, EveryScanAndInstallCodeHasItsText)
{
    QList<int> scanCodes, installCodes;
    for (int code = 100; code <= 126; ++code) scanCodes << code;
    for (int code = 1; code <= 53; ++code) installCodes << code;
    // QMap returns its keys in ascending order, so comparing with the counted-up list catches a
    // missing code and an extra one alike.
    EXPECT_EQ(delegate.readableScanErrorMessageDictionary().keys(), scanCodes);
    EXPECT_EQ(delegate.readableInstallErrorMessageDictionary().keys(), installCodes);
    // EXPECT lets the loop go on after a failure, and the streamed code tells which entry was
    // empty.
    for (int code : scanCodes) EXPECT_FALSE(scanText(code).isEmpty()) << code;
    for (int code : installCodes) EXPECT_FALSE(installText(code).isEmpty()) << code;
}

// Every code of both tables has its member, under the number stored events and
// peers know it by; the members the texts name carry those names.
TEST_F(ErrorMessageTablesTest, EveryCodeHasItsMemberUnderItsNumber)
{
    // The order matters: the member at index i must have the value 100 + i. kErrorScanNoBundle,
    // for instance, stands at index 24 and so must be 124.
    const QList<int> scanMembers = {
        kErrorScanOffline, kErrorScanIgnored, kErrorScanMASNoVersion, kErrorScanReserved103,
        kErrorScanVersionTransformationFailed, kErrorScanMASConnectionFailed, kErrorScanMalware,
        kErrorScanNoVersionInformation, kErrorScanDatabaseConnectionFailed, kErrorScanSymlink, kErrorScanReserved110,
        kErrorScanExceptionEvent, kErrorScanReserved112, kErrorScanCaskfileWithoutVersions, kErrorScanRescanFailedEvent,
        kErrorScanReserved115, kErrorScanMissingBundleID, kErrorScanCaskfileDownloadFailed, kErrorScanReserved118,
        kErrorScanFeedConnectionFailed, kErrorScanReserved120, kErrorScanReserved121, kErrorScanAppVanished,
        kErrorScanReserved123, kErrorScanNoBundle, kErrorScanEmptyInfoPlist, kErrorScanPseudoApp};
    // Here the member at index i must be i + 1: kErrorInstallChecksumMismatch is at index 46, so
    // its code is 47, the one whose checksum text is tested further down. A new member has to go
    // in at its numeric place.
    const QList<int> installMembers = {
        kErrorInstallAppIsRunning, kErrorInstallAppRemoved, kErrorInstallPostUpdateScanFailed,
        kErrorInstallPreUpdateScanFailed, kErrorInstallSitePKGDownload, kErrorInstallMissingBundleID, kErrorInstallNoMapping,
        kErrorInstallCaskfileDownloadFailed, kErrorInstallCaskRequiresNewerOS, kErrorInstallCaskfileContainsNoVersions,
        kErrorInstallPKGDidNotRemoveUpdate, kErrorInstallPKGInstallFailed, kErrorInstallDestinationDirectoryMissing,
        kErrorInstallDownloadFailed, kErrorInstallExtractionFailed, kErrorInstallRequiresNewerOS,
        kErrorInstallWaitingForInstaller, kErrorInstallNoUsableContent, kErrorInstallInstallationFailed,
        kErrorInstallAuthorizationCreateFailed, kErrorInstallAuthorizationCopyRightsFailed,
        kErrorInstallAuthorizationExecuteWithPrivilegesFailed, kErrorInstallPrivilegedToolFailed,
        kErrorInstallRenamedDestinationInUse, kErrorInstallUnknownDownloadType, kErrorInstallCaskURLSameAsFeedURL,
        kErrorInstallCheckDownloadFailed, kErrorInstallUpdateIdenticalToInstalled, kErrorInstallNewerVersionAvailable,
        kErrorInstallUpdateNoLongerAvailable, kErrorInstallAborted, kErrorInstallAuthorizationCanceled,
        kErrorInstallAuthorizationDenied, kErrorInstallSamePlistOtherExecutable, kErrorInstallInstallerLaunchFailed,
        kErrorInstallUpdatedExternally, kErrorInstallNotEnoughSpace, kErrorInstallMislabeledVersion, kErrorInstallReserved39,
        kErrorInstallPrivilegedHelperFailed, kErrorInstallEmbeddedUpdaterRunning, kErrorInstallRelaunchFailedEvent,
        kErrorInstallReserved43, kErrorInstallUnexpectedCodeSignature, kErrorInstallInvalidCodeSignature,
        kErrorInstallInsecureConnection, kErrorInstallChecksumMismatch, kErrorInstallChangedCodeSignature,
        kErrorInstallPKGAuthorizationCanceled, kErrorInstallPKGAuthorizationDenied, kErrorInstallAppIsBusy,
        kErrorInstallRelaunchFailed, kErrorInstallPKGKeptOldCopy};
    // In the tables' order, each one up from the last: 100 to 126 and 1 to 53.
    EXPECT_EQ(scanMembers, delegate.readableScanErrorMessageDictionary().keys());
    EXPECT_EQ(installMembers, delegate.readableInstallErrorMessageDictionary().keys());
    // The list comparisons would still hold if constants and table keys moved together, so the
    // starting numbers are pinned on their own.
    EXPECT_EQ(scanMembers.first(), 100);
    EXPECT_EQ(installMembers.first(), 1);
    // The texts that name their code name its member.
    for (const auto &[code, name] : QList<std::pair<int, const char *>>{{kErrorScanNoBundle, "kErrorScanNoBundle"},
                                                                     {kErrorScanEmptyInfoPlist, "kErrorScanEmptyInfoPlist"}})
        EXPECT_TRUE(scanText(code).endsWith(QStringLiteral("(%1).").arg(QString::fromLatin1(name)))) << code;
    // These texts must close with the constant's name in parentheses and a full stop, so code 7
    // has to end in "(kErrorInstallNoMapping).". Renaming a constant means changing its text as
    // well.
    for (const auto &[code, name] : QList<std::pair<int, const char *>>{
             {kErrorInstallMissingBundleID, "kErrorInstallMissingBundleID"},
             {kErrorInstallNoMapping, "kErrorInstallNoMapping"},
             {kErrorInstallCaskfileContainsNoVersions, "kErrorInstallCaskfileContainsNoVersions"},
             {kErrorInstallAuthorizationCreateFailed, "kErrorInstallAuthorizationCreateFailed"},
             {kErrorInstallAuthorizationCopyRightsFailed, "kErrorInstallAuthorizationCopyRightsFailed"},
             {kErrorInstallAuthorizationExecuteWithPrivilegesFailed, "kErrorInstallAuthorizationExecuteWithPrivilegesFailed"}})
        EXPECT_TRUE(installText(code).endsWith(QStringLiteral("(%1).").arg(QString::fromLatin1(name)))) << code;
}

TEST_F(ErrorMessageTablesTest, CodesWithoutMeaningForUsersCarryTheirPlaceholders)
{
    // Sets compare without regard to order but must match exactly: giving one of these 14 codes a
    // real text, or another code a placeholder, fails until the list is updated.
    EXPECT_EQ(codesOf(delegate.readableScanErrorMessageDictionary(), true),
              (QSet<int>{102, 103, 104, 110, 111, 112, 113, 114, 115, 118, 120, 121, 123, 126}));
    EXPECT_EQ(codesOf(delegate.readableInstallErrorMessageDictionary(), true),
              (QSet<int>{5, 17, 25, 26, 31, 34, 38, 39, 40, 42, 43, 53}));
    struct Case {
        // Chooses the table the code is looked up in: true for scan, false for install.
        bool scan;
        int code;
        // The whole text is compared, number included. That number does not follow the order of
        // the codes: install code 5 has 2 while code 17 has 1.
        const char *text;
    };
    // The numbers in the placeholders skip some values and repeat one.
    for (const Case &c : QList<Case>{{true, 102, "XXXYY1 - Please let us know if you see this!"},
                                     {true, 110, "XXXYY5 - Please let us know if you see this!"},
                                     {true, 121, "XXXYY13 - Please let us know if you see this!"},
                                     {true, 123, "XXXYY15 - Please let us know if you see this!"},
                                     {true, 126, "XXXYY15 - Please let us know if you see this!"},
                                     {false, 5, "XXXYYYZZ2 - Please let us know if you see this!"},
                                     {false, 17, "XXXYYYZZ1 - Please let us know if you see this!"},
                                     {false, 31, "XXXYYYZZ6 - Please let us know if you see this!"},
                                     {false, 38, "XXXYYYZZ9 - Please let us know if you see this!"},
                                     {false, 53, "XXXYYYZZ14 - Please let us know if you see this!"}})
        EXPECT_EQ(c.scan ? scanText(c.code) : installText(c.code), QString::fromUtf8(c.text)) << c.code;
}

// Wording is compared character by character, punctuation included: the texts of scan code 105 and
// install code 13 end without a full stop, while the others listed end with one.
TEST_F(ErrorMessageTablesTest, TextsAsUsersReadThem)
{
    struct Case {
        bool scan;
        int code;
        const char *text;
    };
    for (const Case &c : QList<Case>{
             {true, 100, "The scan failed because your connection seems to be offline."},
             {true, 105, "The scan failed because the network connection to the MacAppStore failed"},
             {true, 122, "The scan failed because the app was removed or unexpectedly changed its location."},
             {true, 125, "The scan failed because this does not seem to be a valid Mac application (kErrorScanEmptyInfoPlist)."},
             {false, 1, "The app cannot be updated because it is currently running. Please don't launch apps after queuing them to be updated."},
             {false, 13, "The update failed to install because the destination directory is missing and cannot be created"},
             {false, 35, "The app failed to update because the update contains an installer-application which could not be launched."},
             {false, 47, "The checksum of the downloaded file does not match expectation."},
             {false, 52, "An error occurred whilst relaunching the app."}})
        EXPECT_EQ(c.scan ? scanText(c.code) : installText(c.code), QString::fromUtf8(c.text)) << c.code;
    // Two pairs of codes share one text.
    EXPECT_EQ(installText(9), installText(16));
    EXPECT_EQ(installText(14), installText(27));
    // Two missing or empty texts would also compare equal, so this shows that the pairs are not
    // all blank and that each has a wording of its own.
    EXPECT_NE(installText(9), installText(14));
}

TEST_F(ErrorMessageTablesTest, ConnectionTextsNameTheProductServer)
{
    EXPECT_EQ(scanText(117), QStringLiteral("The scan failed because the network connection to 'backend.example.test' failed."));
    EXPECT_EQ(installText(8), QStringLiteral("The app failed to update due to a failed network connection to 'backend.example.test' - please check your internet connection and try again."));
}

TEST_F(ErrorMessageTablesTest, CodesOutsideTheTablesHaveNoText)
{
    // 0 and 54 lie just outside the install codes, 99 and 127 just outside the scan codes, and -1
    // stands for negative numbers. Each is tried against both tables.
    for (int code : {0, 54, 99, 127, -1}) {
        // Asks contains() rather than comparing texts, since an entry with an empty text would
        // look the same as no entry.
        EXPECT_FALSE(delegate.readableScanErrorMessageDictionary().contains(code)) << code;
        EXPECT_FALSE(delegate.readableInstallErrorMessageDictionary().contains(code)) << code;
    }
}
