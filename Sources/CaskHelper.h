// Cask files: where they live on the backend, fetching and checking them, the
// variant that applies to this Mac and its user, and their stanzas.
//
// A cask is UTF-8 JSON text of one object: global stanzas plus "revs", a list of
// variants with stanzas of the same names. A getter reads the chosen variant's
// stanza when it has it, else the global one, and expands "#{version...}"
// templates with the version token "vers". Every getter takes the cask text and
// parses it anew; nothing is kept. A getter that meets a stanza of the wrong kind
// or a template that cannot be expanded logs "exception during caskfile-parsing",
// reports a failed check and gives nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class CaskHelper {
public:
    // ---- Location, fetching, checking

    // The backend address of a cask: "files/casks_manual/<name>.rb", or for a name
    // beginning with "#" "files/casks_automatic/<name without #>.rb"; with a
    // staging value N of 2 or more the folder name gets "_" and the UTC date of
    // N - 1 days ago ("yyyy-MM-dd").
    static QString getCaskURLForCaskname(const QString &caskName, qint64 staging);
    // At least 6 characters, "{" first, "}" last (or "}" and one line feed).
    static bool isCaskfileValid(const QString &text);
    // The prefetched cask text of that cask when it is valid; never downloads.
    static QString getCachedCaskfile(const QString &caskName, qint64 staging);
    static QString downloadCaskfile(const QString &caskName, qint64 staging, double timeout, int maximumRetries,
                                    double waitingTime, bool allowCache);
    // The cask text (the prefetched one first when allowCache), or null when no
    // attempt gave valid UTF-8 cask text.
    static QString downloadCaskfileFromURL(const QString &url, double timeout, int maximumRetries, double waitingTime,
                                           bool allowCache);
    // Null when every stanza of the top level and of every variant is known (or
    // "revs"); else an unknown name; "EXCEPTION" when the text cannot be read.
    static QString isCaskfileOnlyContainingKnownStanzas(const QString &text);
    // The 41 known stanza names, in their order.
    static const QStringList &knownStanzas();

    // ---- Variants and stanzas of a parsed cask (these throw std::runtime_error for
    // a "revs" that is no list of objects, or a stanza of the wrong kind)

    // The variant for this Mac (its macOS, architecture) and the user's
    // languages; nothing when the cask has no variant that applies.
    static std::optional<QVariantMap> _getMatchingVersionDict(const QVariantMap &cask);
    static QVariant getGlobalStanza(const QString &name, const QVariantMap &cask);
    static QVariant getVariantOrGlobalStanza(const QString &name, const QVariantMap &cask);

    // ---- Getters on the cask text (null or invalid when absent or failed)

    static QString getAppnameFromCaskfile(const QString &text);
    static QString getDownloadedFilenameFromCaskfile(const QString &text);
    static QString getInstallPathFromCaskfile(const QString &text);
    static QString getSHA256FromCaskfile(const QString &text);
    static QString getDownloadTokenFromCaskfile(const QString &text);
    static QVariant getDownloadSizeFromCaskfile(const QString &text);
    static QString getAppSVFromCaskfile(const QString &text);
    static QString getAppBVFromCaskfile(const QString &text);
    static QVariant getStanza(const QString &name, const QString &text);
    static QString getUnprocessedDownloadURLFromCaskfile(const QString &text);
    static QString getDownloadTypeFromCaskfile(const QString &text);   // "app" when absent
    static QString getDownloadURLFromCaskfile(const QString &text);
    static QString getUnprocessedAppcastURLFromCaskfile(const QString &text);
    static QString getAppcastURLFromCaskfile(const QString &text);
    // The code-hosting service's release feed ("…/releases.atom") of the cask.
    static QString getGithubAtomFeedURLFromCaskfile(const QString &text);
    static QString getPreferredLanguageFromCaskfile(const QString &text);
    // The lowest minimum macOS of the cask's variants, else the global one.
    static QString getOSRequirementFromCaskfile(const QString &text);
    static QString getOSRequirementOfMatchingVariantFromCaskfile(const QString &text);
    // The cask as indented JSON text in a fixed layout.
    static QString _shotfileDictToPrettyJSON(const QVariantMap &cask);

    // ---- Templates

    // The text with its "#{version…}" templates expanded with the version token.
    // Null for a null text, and for a null version when the text holds a template.
    // A template that cannot be parsed or gives no result stays as it is; a
    // modifier that fails throws VersionTemplateFailure.
    static QString _replaceVersionInString(const QString &text, const QString &version);
};
