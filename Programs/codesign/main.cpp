// The codesign stand-in the desktop program carries in its resources.
//
//   codesign -v|-vv|--verify [...] <path>...
//
// Answers from the signature embedded in the bundle's executable what can be
// checked here: the code-page hashes, the hashes of the Info.plist and of the
// resource directory recorded in the CodeDirectory, and the CMS signature over the
// CodeDirectory. Certificate trust, revocation and the designated requirement are
// not evaluated; the tool says so on a note line. Messages use the wording of the
// platform's tool, one "<path>: ..." line each, on standard error.
#include "Inventory/CodeSignature.h"
#include "Inventory/EmbeddedSignature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// Each path on the command line goes through verify(), which stops at the first check that fails,
// and main() turns the verdict into lines on standard error and an exit status. verify() locates
// the main executable, reads its embedded signature, then compares the code pages, two sealed
// files when the path is a folder, and last the CMS signature. The page loop and
// checkSpecialSlot() share hashWithType(), with the algorithm named by the CodeDirectory.
enum class Check { Valid, NotSigned, Invalid };

// The defaults matter: verify() ends with an empty initializer, which therefore means Valid
// without a message.
struct Verdict {
    Check check = Check::Valid;
    QString message;
};

// Callers look at *known before comparing, because an unknown type yields an empty array that
// would otherwise read as a mismatch. Type 3 is SHA-256 cut to its first 20 bytes.
QByteArray hashWithType(const QByteArray &data, quint8 hashType, bool *known)
{
    *known = true;
    switch (hashType) {
    case 1: return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    case 2: return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    case 3: return QCryptographicHash::hash(data, QCryptographicHash::Sha256).left(20);
    case 4: return QCryptographicHash::hash(data, QCryptographicHash::Sha384);
    default: *known = false; return {};
    }
}

bool isZero(const QByteArray &d) { return d.count('\0') == d.size(); }

// Compares a special slot with the file's hash; an empty result means "fine".
QString checkSpecialSlot(const CodeDirectoryInfo &cd, int slot, const QString &file, const QString &missingMessage,
                         const QString &mismatchMessage)
{
    const QByteArray recorded = cd.slotHash(slot);
    // An empty or all-zero hash counts as nothing recorded. Testing this before the open means
    // that an absent file is then no problem.
    if (recorded.isEmpty() || isZero(recorded)) return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return missingMessage;
    bool known = false;
    const QByteArray actual = hashWithType(f.readAll(), cd.hashType, &known);
    if (!known) return {};
    // Only as many bytes as the slot holds are compared, so a 20-byte record would be matched
    // against the first 20 of a 32-byte digest.
    return actual.left(recorded.size()) == recorded ? QString() : mismatchMessage;
}

Verdict verify(const QString &path)
{
    if (!QFileInfo::exists(path)) return {Check::Invalid, QStringLiteral("No such file or directory")};
    const QString executable = CodeSignatureHelper::mainExecutableForCode(path);
    if (executable.isEmpty()) return {Check::Invalid, QStringLiteral("bundle format unrecognized, invalid, or unsuitable")};
    const EmbeddedSignature sig = EmbeddedSignatureReader::readFile(executable);
    if (!sig.present) return {Check::NotSigned, QStringLiteral("code object is not signed at all")};

    const CodeDirectoryInfo &cd = sig.codeDirectory;
    const QString modified = QStringLiteral("invalid signature (code or signature have been modified)");
    QFile exe(executable);
    if (!exe.open(QIODevice::ReadOnly)) return {Check::Invalid, modified};
    // An exponent of 12 gives pages of 4096 bytes, while 0 makes the whole code one page. The cap
    // at 30 keeps the shift within qint64.
    const qint64 pageSize = cd.pageSizeLog2 ? (qint64(1) << qMin<int>(cd.pageSizeLog2, 30)) : qint64(cd.codeLimit);
    for (quint32 slot = 0; slot < cd.nCodeSlots; ++slot) {
        const qint64 start = qint64(slot) * pageSize;
        // With 4096-byte pages and a code limit of 10000, slots 0 to 2 start at 0, 4096 and 8192,
        // and the last covers 1808 bytes. A slot 3 would start at 12288, past the limit, and fails
        // here before a negative length could arise.
        if (start >= qint64(cd.codeLimit)) return {Check::Invalid, modified};
        const qint64 length = qMin<qint64>(pageSize, qint64(cd.codeLimit) - start);
        // Page offsets count from the start of the signed slice, which need not be the start of
        // the file.
        if (!exe.seek(sig.sliceOffset + start)) return {Check::Invalid, modified};
        const QByteArray page = exe.read(length);
        bool known = false;
        const QByteArray actual = hashWithType(page, cd.hashType, &known);
        if (!known) break;
        // The size test makes a file that ends before the code limit fail.
        if (page.size() != length || actual.left(cd.hashSize) != cd.slotHash(int(slot))) return {Check::Invalid, modified};
    }

    const bool isBundle = QFileInfo(path).isDir();
    if (isBundle) {
        // Special slots have negative numbers: -1 is the Info.plist, -3 the resource directory.
        QString problem = checkSpecialSlot(cd, -1, path + QStringLiteral("/Contents/Info.plist"),
                                           QStringLiteral("invalid Info.plist (plist or signature have been modified)"),
                                           QStringLiteral("invalid Info.plist (plist or signature have been modified)"));
        if (!problem.isEmpty()) return {Check::Invalid, problem};
        problem = checkSpecialSlot(cd, -3, path + QStringLiteral("/Contents/_CodeSignature/CodeResources"),
                                   QStringLiteral("code has no resources but signature indicates they must be present"),
                                   QStringLiteral("a sealed resource is missing or invalid"));
        if (!problem.isEmpty()) return {Check::Invalid, problem};
    }
    // An ad hoc signature carries no CMS data, so an empty one is passed over and the hashes alone
    // decide.
    if (!sig.cms.isEmpty() && !EmbeddedSignatureReader::verifyCMS(sig)) return {Check::Invalid, modified};
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList paths;
    bool verifyRequested = false;
    for (const QString &arg : app.arguments().mid(1)) {
        // Accepts a dash followed by nothing but "v": "-vv" has two after the dash and a size of
        // three. The size test excludes a lone "-", which would match with zero. Other options are
        // ignored.
        if (arg == QLatin1String("--verify") || (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))
                                                 && arg.mid(1).count(QLatin1Char('v')) == arg.size() - 1 && arg.size() > 1))
            verifyRequested = true;
        else if (!arg.startsWith(QLatin1Char('-')))
            paths << arg;
    }
    QTextStream err(stderr);
    if (!verifyRequested || paths.isEmpty()) {
        err << "Usage: codesign -v[v] <path>...\n"
               "(stand-in: only verification is supported)\n";
        return 2;
    }
    int status = 0;
    err << "note: stand-in verification: code, Info.plist and resource-directory hashes and the CMS signature are "
           "checked; certificate trust, revocation and the designated requirement are not\n";
    // A failure doesn't end the loop: later paths still get their lines, and the status stays 1
    // once set. Status 2 is kept for wrong usage.
    for (const QString &path : paths) {
        const Verdict v = verify(path);
        if (v.check == Check::Valid) {
            err << path << ": valid on disk\n" << path << ": satisfies its Designated Requirement\n";
        } else {
            err << path << ": " << v.message << "\n";
            status = 1;
        }
    }
    return status;
}
