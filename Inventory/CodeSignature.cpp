/*
 * Finds out who signed a bundle's executable and when, whether it is sandboxed, and whether its
 * signature holds. Signer and date are first sought as plain bytes near the end of the file; only
 * when that gives nothing does copySigningInformation have the embedded signature parsed. The kind
 * rests on the CodeResources file and byte searches, and the validity on the output text of the
 * codesign tool. The byte searches report what the file contains without verifying it; that
 * question belongs to getCodesignValidity.
 */
#include "Inventory/CodeSignature.h"

#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Platform/Bundle.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

using namespace marlo;

namespace {

// Status numbers of the static code-signing service.
constexpr int kStaticCodeNotFound = -67068;
constexpr int kBadObjectFormat = -67054;

const QByteArray kSignatureSearch = QByteArrayLiteral("Certification Authority");
const QByteArray kDeveloperIDStart = QByteArrayLiteral("Developer ID Application: ");
// Bytes that end the signer's name in the tail; signerInTail keeps what stands before them.
const QByteArray kDeveloperIDStop = QByteArray::fromHex("3113301106035504");
const QByteArray kFixedString1 = QByteArrayLiteral("Apple Mac OS Application Signing");
const QByteArray kFixedString2 = QByteArrayLiteral("Apple iPhone OS Application Signing");
const QByteArray kFixedString3 = QByteArrayLiteral("TestFlight Beta Distribution");
// Any of these three in the tail makes getCodesignDate pass over the byte search for the date. The
// first two repeat the teams in isSkippedTeam, so both places must change together.
const QByteArray kSearchData1 = QByteArrayLiteral("VB5E2TV963");
const QByteArray kSearchData2 = QByteArrayLiteral("JCDTMS22B4");
const QByteArray kSearchData3 = QByteArrayLiteral("JDK_test_signing");
const QByteArray kSandboxKey = QByteArrayLiteral(">com.apple.security.app-sandbox<");
const QByteArray kTrue = QByteArrayLiteral("<true/>");

constexpr qint64 kSignatureTail = 18000;
constexpr qint64 kDateTail = 16000;
constexpr qint64 kKindTail = 20000;

bool isSkippedTeam(const QString &team)
{
    return team == QLatin1String("VB5E2TV963") || team == QLatin1String("JCDTMS22B4");
}

// Reports success only when exactly length bytes were read; a file that ends early gives its bytes
// with ok false. A length of 0 succeeds with empty data if the file opens.
QByteArray readRange(const QString &path, qint64 offset, qint64 length, bool *ok)
{
    *ok = false;
    QFile f(path);
    if (length < 0 || !f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !f.seek(offset)) return {};
    QByteArray d = f.read(length);
    *ok = d.size() == length;
    return d;
}

// "<true/>" within the 25 bytes after the sandbox key (cut at the end of the data).
bool sandboxTrueIn(const QByteArray &data)
{
    const qsizetype at = data.indexOf(kSandboxKey);
    if (at < 0) return false;
    // The true value takes 7 of the 25 bytes, so at most 18 may stand before it. Closing the key
    // takes 5, which leaves 13 for a line break and indentation. Only the first occurrence of the
    // key is looked at.
    return data.mid(at + kSandboxKey.size(), 25).contains(kTrue);
}

// Scans for fourteen digits starting with "20", then "Z", "0" and the byte 3. The state counts the
// characters matched so far, a mismatch resets it to 0, and the first full match ends the loop.
// Without a match the result is a null date.
QDateTime dateFromSignatureTail(const QByteArray &tail)
{
    int state = 0;
    QByteArray first;
    for (qsizetype i = 0; i < tail.size() && first.isEmpty(); ++i) {
        const char c = tail[i];
        const bool digit = c >= '0' && c <= '9';
        if (state == 0) state = c == '2' ? 1 : 0;
        else if (state == 1) state = c == '0' ? 2 : 0;
        else if (state >= 2 && state <= 13) state = digit ? state + 1 : 0;
        else if (state == 14) state = c == 'Z' ? 15 : 0;
        else if (state == 15) state = c == '0' ? 16 : 0;
        else if (state == 16 && c == 0x03) {
            // i stands on the byte 3 and the 14 digits, "Z" and "0" fill the 16 bytes before it,
            // so the match starts at i - 16, which cannot fall below 0.
            first = tail.mid(i - 16, 16);
            state = 0;
        } else if (state >= 16 && state <= 19) state = digit ? state + 1 : 0;
        else state = 0;
    }
    if (first.isEmpty()) return {};
    const QString text = QString::fromLatin1(first.left(14));
    const QDate parsedDay = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime parsedTime = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    // The digits are read as UTC; the last six, such as "101530", mean 10:15:30.
    if (parsedDay.isValid() && parsedTime.isValid()) return QDateTime(parsedDay, parsedTime, QTimeZone::utc());
    // Reached when the day or the time did not parse. With time digits such as "101560" a valid
    // day is still kept, set to 02:00 in the system's time zone.
    const QDate day(text.left(4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
    if (!day.isValid()) return {};
    return QDateTime(day, QTime(2, 0), QTimeZone::systemTimeZone());
}

QString lastPathComponent(const QString &word)
{
    // Trailing slashes go first, so "/usr/bin/" gives "bin" and not an empty name; a word of
    // slashes alone comes down to "/".
    QString w = word;
    while (w.size() > 1 && w.endsWith(QLatin1Char('/'))) w.chop(1);
    if (w == QLatin1String("/")) return w;
    return w.mid(w.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QByteArray CodeSignatureHelper::readTail(const QString &path, qint64 count)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    const qint64 size = f.size();
    // For a file of 50000 bytes and a count of 18000 reading starts at 32000; a smaller file is
    // read from 0. An empty result may mean an empty file or one that could not be opened.
    const qint64 start = size > count ? size - count : 0;
    if (!f.seek(start)) return {};
    return f.read(size - start);
}

QString CodeSignatureHelper::executableForBundle(const QString &path, const QVariantMap &infoDictionary)
{
    if (path.isEmpty()) return {};
    return InfoPlistHelper::getRealExecutablePath(path, infoDictionary);
}

QString CodeSignatureHelper::mainExecutableForCode(const QString &path)
{
    QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return {};
    if (info.isFile()) return path;
    // With only a path at hand, the dictionary is read from the bundle's own Info.plist to find
    // the executable.
    return executableForBundle(path, Platform::infoPlistFacts(path + QStringLiteral("/Contents/Info.plist")).dictionary());
}

EmbeddedSignature CodeSignatureHelper::copySigningInformation(const QString &path, int *createStatus, int *copyStatus)
{
    *createStatus = 0;
    *copyStatus = 0;
    const QString executable = mainExecutableForCode(path);
    if (executable.isEmpty()) {
        *createStatus = kStaticCodeNotFound;
        return {};
    }
    // Opened only to learn whether the file can be read, which sets the copy status; the reader
    // below gets the path, so the file is closed again first.
    QFile file(executable);
    if (!file.open(QIODevice::ReadOnly)) {
        *copyStatus = kBadObjectFormat;
        return {};
    }
    file.close();
    return EmbeddedSignatureReader::readFile(executable);
}

// The two failure messages of the static code-signing service; true when it failed.
static bool signingInformationFailed(const QUrl &url, int createStatus, int copyStatus)
{
    // The create status is tested first, so one failure logs one message.
    if (createStatus != 0) {
        xq_log_level(5, "SecStaticCodeCreateWithPath() error for %@: %d", url.toString(), createStatus);
        return true;
    }
    if (copyStatus != 0) {
        xq_log_level(5, "SecCodeCopySigningInformation() error for %@: %d", url.toString(), copyStatus);
        return true;
    }
    return false;
}

QString CodeSignatureHelper::getCodesignSignature(const QString &path, const QVariantMap &infoDictionary)
{
    const QString signer = getCodesignSignatureViaBinarySearch(path, infoDictionary);
    // Null, not merely empty, means that nothing was found and starts the slower second way, so
    // both ways must return null when they fail.
    if (!signer.isNull()) return signer;
    return getCodesignSignatureViaSecStaticCode(path, infoDictionary);
}

QString CodeSignatureHelper::getCodesignSignatureViaBinarySearch(const QString &path, const QVariantMap &infoDictionary)
{
    return signerInTail(executableForBundle(path, infoDictionary));
}

QString CodeSignatureHelper::signerInTail(const QString &executable)
{
    if (executable.isEmpty()) return {};
    const QByteArray data = readTail(executable, kSignatureTail);
    // Without the text "Certification Authority" the tail counts as holding no certificates, and
    // none of the names below is looked for.
    if (data.isEmpty() || !data.contains(kSignatureSearch)) return {};
    const qsizetype a = data.indexOf(kDeveloperIDStart);
    if (a >= 0) {
        const qsizetype r = data.size() - a - 1;
        if (r < 3) return {};
        // The window holds at most 128 bytes including the start marker. That marker takes 26 and
        // the stop bytes 8, which leaves 94 for the name and team; a longer one finds no stop and
        // gives null.
        const QByteArray window = data.mid(a, qMin<qsizetype>(r, 128));
        const qsizetype b = window.indexOf(kDeveloperIDStop);
        if (b < 0) return {};
        const QByteArray name = window.left(b);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(name);
        // Bytes that are not valid UTF-8 give null instead of a name with replacement characters,
        // so the embedded signature is asked next.
        if (decoder.hasError()) return {};
        return text;
    }
    // Tried only when the Developer ID text is absent; the first match wins. The iPhone text
    // counts on Apple silicon alone.
    if (data.contains(kFixedString1)) return QString::fromLatin1(kFixedString1);
    if (Platform::SystemFacts::isAppleSilicon() && data.contains(kFixedString2)) return QString::fromLatin1(kFixedString2);
    if (data.contains(kFixedString3)) return QString::fromLatin1(kFixedString3);
    return {};
}

QString CodeSignatureHelper::getCodesignSignatureViaSecStaticCode(const QString &path, const QVariantMap &)
{
    const QUrl url = QUrl::fromLocalFile(path);
    int createStatus = 0, copyStatus = 0;
    const EmbeddedSignature info = copySigningInformation(path, &createStatus, &copyStatus);
    if (signingInformationFailed(url, createStatus, copyStatus)) return {};
    // Must come before front(), which is undefined on an empty list; an unsigned executable
    // arrives here with status 0 and no certificates.
    if (info.certificates.empty()) return {};
    const QString name = info.certificates.front().commonName;
    return name.isEmpty() ? QString() : name;
}

QString CodeSignatureHelper::developerSignature(const QString &path, const QVariantMap &infoDictionary)
{
    return developerSignatureOf(getCodesignSignature(path, infoDictionary));
}

QString CodeSignatureHelper::developerSignatureOfExecutable(const QString &executable)
{
    const QString signer = signerInTail(executable);
    // The second way ignores its dictionary, so an empty one will do.
    return developerSignatureOf(signer.isNull() ? getCodesignSignatureViaSecStaticCode(executable, {}) : signer);
}

QString CodeSignatureHelper::developerSignatureOf(const QString &authority)
{
    if (authority.isEmpty()) return QString(QLatin1String(""));
    const QString marker = QString::fromLatin1(kDeveloperIDStart);
    const qsizetype at = authority.indexOf(marker);
    // "Developer ID Application: Example (AB12)" becomes "Example (AB12)"; a signer without the
    // marker stays whole.
    return at >= 0 ? authority.mid(at + marker.length()) : authority;
}

bool CodeSignatureHelper::isSameTeam(const QString &signature, const QString &other)
{
    if (!signature.contains(QLatin1Char('(')) || !other.contains(QLatin1Char('('))) return false;
    // Compares what follows the first "(", so "Old Name (AB12)" and "New Name (AB12)" both give
    // "AB12)" and match although the names differ.
    return signature.mid(signature.indexOf(QLatin1Char('(')) + 1) == other.mid(other.indexOf(QLatin1Char('(')) + 1);
}

bool CodeSignatureHelper::isSameSignerOrTeam(const QString &signature, const QString &installed)
{
    // Equality covers signers without a "(", such as the fixed Apple texts. Two empty signatures
    // are equal as well, so callers must settle the unsigned case themselves.
    return signature == installed || isSameTeam(signature, installed);
}

QDateTime CodeSignatureHelper::getCodesignDate(const QString &path, const QVariantMap &infoDictionary)
{
    const QString executable = executableForBundle(path, infoDictionary);
    // The file must hold at least 16001 bytes, one more than the tail; smaller ones go straight to
    // the embedded signature.
    if (!executable.isEmpty() && QFileInfo(executable).size() >= kDateTail + 1) {
        const QByteArray tail = readTail(executable, kDateTail);
        if (!tail.contains(kSearchData1) && !tail.contains(kSearchData2) && !tail.contains(kSearchData3)) {
            const QDateTime found = dateFromSignatureTail(tail);
            if (found.isValid()) return found;
        }
    }

    if (path.isEmpty()) {
        XQ_CHECK_FAILED("url", path);
        return {};
    }
    const QUrl url = QUrl::fromLocalFile(path);
    int createStatus = 0, copyStatus = 0;
    const EmbeddedSignature info = copySigningInformation(path, &createStatus, &copyStatus);
    if (signingInformationFailed(url, createStatus, copyStatus)) return {};
    const QString identifier = info.codeDirectory.identifier;
    const QString team = info.codeDirectory.teamIdentifier;
    // A launcher with this identifier gets no date. If its team is not one of the two known ones,
    // a failed check reports the team or, lacking that, the bundle identifier.
    if (identifier.contains(QLatin1String("jpackageapplauncher"))) {
        if (!isSkippedTeam(team)) {
            const QVariant detail = team.isEmpty() ? infoDictionary.value(QStringLiteral("CFBundleIdentifier")) : QVariant(team);
            XQ_CHECK_FAILED("jpackageAppLauncherTeamIdentifierIsKnown", detail);
        }
        return {};
    }
    if (isSkippedTeam(team)) return {};
    // The timestamp goes before the signing time, which is used only when there is no valid
    // timestamp.
    if (info.timestamp.isValid()) return info.timestamp;
    if (info.signingTime.isValid()) return info.signingTime;
    return {};
}

int CodeSignatureHelper::getCodesignKind(const QString &path, const QVariantMap &infoDictionary)
{
    // The CodeResources file decides: without it the bundle counts as unsigned, whatever signature
    // the executable holds. Once it exists, later failures to find or read the executable answer
    // signed.
    if (path.isEmpty() || !QFileInfo::exists(path + QStringLiteral("/Contents/_CodeSignature/CodeResources")))
        return CodesignKindUnsigned;
    const QString executable = executableForBundle(path, infoDictionary);
    if (executable.isEmpty()) return CodesignKindSigned;
    QFile f(executable);
    if (!f.open(QIODevice::ReadOnly)) return CodesignKindSigned;
    const qint64 size = f.size();
    f.close();

    const QByteArray tail = readTail(executable, kKindTail);
    // A key in the tail settles the matter; without a true value near it the answer is signed, and
    // the wide window is not read.
    if (tail.contains(kSandboxKey)) return sandboxTrueIn(tail) ? CodesignKindSandboxedTail : CodesignKindSigned;

    // Covers up to 680100 bytes before the tail. For 1000000 bytes it runs from 300000 to 980100
    // while the tail starts at 980000; the 100 shared bytes exceed the 57 of key and value window,
    // so a pair on the border is seen whole. Below 19900 bytes the length is negative, and the
    // tail has already covered the file.
    const qint64 offset = qMax<qint64>(0, size - 700000);
    const qint64 length = size <= 700000 ? size - 19900 : 680100;
    if (length < 0) return CodesignKindSigned;
    bool ok = false;
    const QByteArray wide = readRange(executable, offset, length, &ok);
    if (!ok) return CodesignKindSigned;
    return sandboxTrueIn(wide) ? CodesignKindSandboxedWide : CodesignKindSigned;
}

QString CodeSignatureHelper::codesignToolPath()
{
    const QString configured = defaultString(QStringLiteral("CodesignToolPath"));
    // The setting wins over the tool in the program's resources.
    if (!configured.isEmpty()) return configured;
    const QString resources = xq ? xq->resDir() : QString();
    return resources + QStringLiteral("/codesign");
}

int CodeSignatureHelper::getCodesignValidity(const QString &path, QString *resultString)
{
    const QString output = runAsTask({codesignToolPath(), QStringLiteral("-vv"), path});
    // Only the caller's copy is shortened; the tests below search the full output.
    if (resultString) *resultString = extractPath(output);

    // The first matching text decides, so output naming both an invalid resource and a revoked
    // certificate answers invalid.
    if (output.contains(QLatin1String("code object is not signed at all"))) return CodesignValidityNotSigned;
    if (output.contains(QLatin1String("satisfies its Designated Requirement"))) return CodesignValidityValid;
    static const char *const invalidTexts[] = {
        "sealed resource is missing or invalid",
        "resource envelope is obsolete",
        "bundle format unrecognized, invalid, or unsuitable",
        "invalid resource directory",
        "invalid Info.plist (plist or signature have been modified)",
        "does not satisfy its designated Requirement",
        "bundle format is ambiguous",
        "code has no resources but signature indicates they must be present",
    };
    for (const char *text : invalidTexts)
        if (output.contains(QLatin1String(text))) return CodesignValidityInvalid;
    if (output.contains(QLatin1String("CSSMERR_TP_CERT_REVOKED"))) return CodesignValidityRevoked;
    // Output that matches none of the texts, empty output included, is reported and then treated
    // as invalid.
    XQ_CHECK_FAILED("0", output);
    return CodesignValidityInvalid;
}

QString CodeSignatureHelper::extractPath(const QString &text)
{
    // Splitting keeps empty parts, so joining restores blank lines and runs of spaces. Paths are
    // handled word by word: "/A/My App/x" becomes "My x".
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString &word : words)
            if (word.contains(QLatin1Char('/'))) word = lastPathComponent(word);
        line = words.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}
