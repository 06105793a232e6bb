/*
 * Collects candidate feed addresses for one application, drops those matching a feed to ignore,
 * and formats the rest as report lines. getSparkleFeedsForApp() first requires a known framework
 * folder, then gathers candidates from settings, Info.plist, executable and bundle identifier, in
 * that order. The executable is scanned by a small state machine that takes bytes in pieces, so
 * large files need little memory. Because that scan happens once per bundle identifier, a later
 * call can return fewer lines than the first.
 */
#include "Sources/SparkleFeedDetectionHelper.h"

#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Sources/ServiceSettings.h"

#include <QFile>
#include <QFileInfo>

#include <array>

using namespace marlo;

namespace {

// The update frameworks that qualify an application, in the order tested.
const char *const kFrameworkFolders[] = {
    "/Contents/Frameworks/Sparkle.framework",
    "/Contents/Frameworks/AppCenter.framework",
    "/Contents/Frameworks/DevMateKit.framework",
    "/Contents/Frameworks/HockeySDK.framework",
};
const QString kAppCenterBinary = QStringLiteral("/Contents/Frameworks/AppCenter.framework/Versions/A/AppCenter");
const QString kDevMateBinary = QStringLiteral("/Contents/Frameworks/DevMateKit.framework/Versions/A/DevMateKit");

constexpr int kSecretLength = 36;
constexpr qint64 kMinimumExecutableSize = 1000;

bool exists(const QString &path) { return QFileInfo::exists(path); }

// The kinds of bytes the search tells apart.
enum ByteKind : quint8 { kOther, kHexDigit, kDash, kNul };

// Computed at compile time, so the scan classifies each byte with one table lookup. Upper-case A
// to F stay kOther and therefore end a run.
constexpr std::array<quint8, 256> byteKinds()
{
    std::array<quint8, 256> kinds{};
    for (int c = '0'; c <= '9'; ++c) kinds[c] = kHexDigit;
    for (int c = 'a'; c <= 'f'; ++c) kinds[c] = kHexDigit;
    kinds['-'] = kDash;
    kinds[0] = kNul;
    return kinds;
}
constexpr std::array<quint8, 256> kByteKinds = byteKinds();

// The one-pass search, fed piece by piece.
class SecretScanner {
public:
    // m_run counts the bytes of the current run and survives between calls, so a secret split
    // across two pieces is still found. A run that reaches the end of the data without a NUL is
    // not reported.
    void feed(const char *data, qsizetype size)
    {
        const auto *bytes = reinterpret_cast<const quint8 *>(data);
        for (qsizetype i = 0; i < size; ++i) {
            const quint8 kind = kByteKinds[bytes[i]];
            // A dash continues a run only at these four offsets, which follow groups of 8, 4, 4
            // and 4 digits; with the last 12 digits that makes 36 bytes. Anywhere else it ends the
            // run.
            if (kind == kHexDigit || (kind == kDash && (m_run == 8 || m_run == 13 || m_run == 18 || m_run == 23))) {
                // Longer runs are counted but not stored, which keeps the write inside the buffer.
                // A run of 40 digits ends with m_run at 40, fails the length test below and is
                // dropped whole.
                if (m_run < kSecretLength) m_pending[m_run] = char(bytes[i]);
                ++m_run;
                continue;
            }
            if (m_run == 0) continue;
            if (kind == kNul && m_run == kSecretLength) secrets.append(QString::fromLatin1(m_pending, kSecretLength));
            m_run = 0;
        }
    }
    QStringList secrets;

private:
    qsizetype m_run = 0;
    char m_pending[kSecretLength] = {};
};

// Appends a candidate unless it is empty or already listed.
void addCandidate(QStringList &candidates, const QString &candidate)
{
    if (!candidate.isEmpty() && !candidates.contains(candidate)) candidates.append(candidate);
}

QString serviceAddress(const QString &key, const QString &path)
{
    // Trailing slashes go because the path brings its own leading one, so a setting with or
    // without a final slash gives the same address.
    QString base = serviceSetting(key);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + path;
}

// Whether the candidate stays when feedToIgnore is given: both hold ":" and their
// second ":"-separated fields differ.
bool differsFromIgnoredFeed(const QString &candidate, const QString &feedToIgnore)
{
    // False means the candidate is dropped, so a text without ":" on either side cannot pass.
    if (!candidate.contains(QLatin1Char(':')) || !feedToIgnore.contains(QLatin1Char(':'))) return false;
    return candidate.section(QLatin1Char(':'), 1, 1) != feedToIgnore.section(QLatin1Char(':'), 1, 1);
}

} // namespace

QStringList SparkleFeedDetectionHelper::appSecretsInData(const QByteArray &bytes)
{
    SecretScanner scanner;
    scanner.feed(bytes.constData(), bytes.size());
    return scanner.secrets;
}

QStringList SparkleFeedDetectionHelper::appSecretsInFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() <= kMinimumExecutableSize) return {};
    SecretScanner scanner;
    // Left uninitialized because read() fills it and just the bytes actually read are passed on.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), piece.size());
        // Ends on both end of file and a read error; secrets found before an error are still
        // returned.
        if (read <= 0) break;
        scanner.feed(piece.constData(), qsizetype(read));
    }
    return scanner.secrets;
}

QStringList SparkleFeedDetectionHelper::getSparkleFeedsForApp(const QString &appPath, const InfoDictionary &infoPlist,
                                                              const QString &feedToIgnore)
{
    bool qualifies = false;
    for (const char *folder : kFrameworkFolders)
        if (exists(appPath + QLatin1String(folder))) {
            qualifies = true;
            break;
        }
    if (!qualifies) return {};

    const QString bundleIdentifier = infoPlist.value(QStringLiteral("CFBundleIdentifier")).toString();
    QStringList candidates;
    if (!bundleIdentifier.isEmpty())
        addCandidate(candidates, stringForKeyOfForeignApp(QStringLiteral("SUFeedURL"), bundleIdentifier));
    const QVariant plistFeed = infoPlist.value(QStringLiteral("SUFeedURL"));
    // The type test comes first because toString() would also convert numbers and other values.
    // The prefix accepts both http and https.
    if (plistFeed.typeId() == QMetaType::QString && plistFeed.toString().startsWith(QLatin1String("http")))
        addCandidate(candidates, plistFeed.toString());

    const QString searchedKey = QStringLiteral("SRT2_A_") + bundleIdentifier;
    if (defaultInt(searchedKey) == 0 && exists(appPath + kAppCenterBinary)) {
        // Set before the search, so an executable that yields nothing or cannot be read is not
        // tried again either. The secrets' feeds appear in this call's result alone, even if the
        // filter below then drops them.
        setDefaultInt(searchedKey, 1);
        const QString executable = InfoPlistHelper::getRealExecutablePath(appPath, infoPlist);
        for (const QString &secret : appSecretsInFile(executable))
            addCandidate(candidates, serviceAddress(kAppDistributionFeedURLKey,
                                                    QStringLiteral("/v0.1/public/sparkle/apps/") + secret));
    }
    if (exists(appPath + kDevMateBinary))
        addCandidate(candidates, serviceAddress(kUpdateServiceFeedURLKey, QLatin1Char('/') + bundleIdentifier + QStringLiteral(".xml")));

    QStringList lines;
    for (const QString &candidate : candidates) {
        if (!feedToIgnore.isEmpty() && !differsFromIgnoredFeed(candidate, feedToIgnore)) continue;
        lines.append(makeString("SPARKLEREPORT2|%@|%@", bundleIdentifier, candidate));
    }
    return lines;
}
