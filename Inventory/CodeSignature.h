// What the inventory knows about a bundle's code signature: the signer, the
// signing date, the signature kind and the validity.
//
// The signer and the date come first from byte searches in the tail of the
// executable and only then from the signature embedded in it (our own reader,
// EmbeddedSignature.h, standing in for the platform's static code-signing
// service). Validity comes from the `codesign` tool, whose path is the setting
// "CodesignToolPath" (default: the stand-in in the program's resources).
//
// All members are stateless and may be called from any thread.
#pragma once

#include "Inventory/EmbeddedSignature.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

enum CodesignKind : int {
    CodesignKindUnsigned = 0,
    CodesignKindSigned = 1,
    CodesignKindSandboxedWide = 2,   // sandbox entitlement found in the wide window
    CodesignKindSandboxedTail = 3,   // sandbox entitlement found in the last 20000 bytes
};

enum CodesignValidity : int {
    CodesignValidityNotSigned = 0,
    CodesignValidityValid = 1,
    CodesignValidityInvalid = 2,
    CodesignValidityRevoked = 3,
};

class CodeSignatureHelper {
public:
    // Signer: the byte search, else the embedded signature.
    static QString getCodesignSignature(const QString &path, const QVariantMap &infoDictionary);
    static QString getCodesignSignatureViaBinarySearch(const QString &path, const QVariantMap &infoDictionary);
    static QString getCodesignSignatureViaSecStaticCode(const QString &path, const QVariantMap &infoDictionary);

    // The signer as the update's signature rules compare it: the signing authority
    // after "Developer ID Application: " (all of it without that start); an empty,
    // not null, text when unsigned.
    static QString developerSignature(const QString &path, const QVariantMap &infoDictionary);
    // The same, of the executable file itself (a path that reaches it).
    static QString developerSignatureOfExecutable(const QString &executable);
    // Whether two such signers name one team: both hold a "(" and agree from it on.
    static bool isSameTeam(const QString &signature, const QString &other);
    // The rule a new bundle meets to replace a signed one: the same signer or team.
    static bool isSameSignerOrTeam(const QString &signature, const QString &installed);

    static QDateTime getCodesignDate(const QString &path, const QVariantMap &infoDictionary);
    static int getCodesignKind(const QString &path, const QVariantMap &infoDictionary);

    // Runs the codesign tool with "-vv" and the path; answers 0 to 3 and the tool's
    // output with every path shortened to its last component.
    static int getCodesignValidity(const QString &path, QString *resultString);

    // Every word containing "/" replaced by its last path component.
    static QString extractPath(const QString &text);

    // The codesign tool that getCodesignValidity runs.
    static QString codesignToolPath();

    // The embedded signature of the code at `path` (a bundle or an executable), as
    // the static code-signing service would give it. `createStatus` is -67068 when no
    // code is found at the path; `copyStatus` -67054 when the code cannot be read;
    // both 0 otherwise (an unsigned executable gives no signature and status 0).
    static EmbeddedSignature copySigningInformation(const QString &path, int *createStatus, int *copyStatus);

    // The executable of a bundle path, or the path itself when it is a file.
    static QString mainExecutableForCode(const QString &path);

    // The executable the byte searches read (the bundle's real executable).
    static QString executableForBundle(const QString &path, const QVariantMap &infoDictionary);

    // The tail of a file: its last `count` bytes (all of it when smaller).
    static QByteArray readTail(const QString &path, qint64 count);

private:
    // The signer the byte search finds in the executable's tail; null when none.
    static QString signerInTail(const QString &executable);
    // The signing authority as the signature rules compare it.
    static QString developerSignatureOf(const QString &authority);
};
