/*
 * Answers questions about files named by URLs, and builds and opens URLs. File questions generally
 * turn the URL into a local path first, then either call the path-text function of the same name
 * or examine the item through lstat, extended attributes or the file manager. A URL that is no
 * local file becomes a null path, which leads to the failure value. Built URLs go through a
 * percent-encoder of their own, so that the allowed characters are decided here and not by QUrl.
 */
#include "Marlolib/Marlolib/URLHelpers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileManager.h"
#include "Platform/Workspace.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo {

namespace {

// Stands for a literal "+" in a query while it is percent-encoded; letters and
// digits only, so encoding leaves it alone.
const QString kPlusPlaceholder = QStringLiteral("Xq7pLu5S1gN0q4Zr");

const QString kQuarantineAttribute = QStringLiteral("com.apple.quarantine");

// The local path of a file URL; null for any other URL.
QString localPath(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile()) return QString();
    // Trailing slashes must go, because lstat on "/a/link/" would examine the folder behind the
    // link instead of the link. The length test keeps the root "/" intact.
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Fills st only when it answers true; a URL that is no local file and a missing item both answer
// false.
bool lstatURL(const QUrl &url, struct stat *st)
{
    const QString path = localPath(url);
    if (path.isEmpty()) return false;
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// The dates of the item itself (a final link is not followed).
std::optional<Platform::FileManager::ItemDates> itemDates(const QUrl &url)
{
    const QString path = localPath(url);
    if (path.isEmpty()) return std::nullopt;
    return Platform::FileManager::defaultManager()->datesOfItem(path, Platform::FileManager::FinalLink::NotFollowed);
}

// Percent-encodes the UTF-8 bytes of text, leaving letters, digits and the given
// characters as they are.
QString percentEncoded(const QString &text, const char *allowed)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The zero byte is excluded explicitly because strchr also finds the terminator of the
        // allowed list and would let it through. Bytes from 0x80 up are encoded one by one, so "é"
        // becomes "%C3%A9".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || (c < 0x80 && c != 0 && std::strchr(allowed, ch));
        if (plain) {
            out.append(ch);
        } else {
            out.append('%');
            // High half first, then low half: a blank, 0x20, becomes "%20".
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return QString::fromLatin1(out);
}

// The characters a query and a path may hold without encoding.
const char *const kQueryAllowed = "!$&'()*+,-./:;=?@_~";
// Unlike the query list this lacks "?", which would end the path, and ";". Neither list holds "#",
// which would start the fragment, or "%", so text that is already encoded gets encoded again:
// "%20" becomes "%2520".
const char *const kPathAllowed = "!$&'()*+,-./:=@_~";

QList<QUrl> fileURLs(const QStringList &paths)
{
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString &path : paths) urls.append(QUrl::fromLocalFile(path));
    return urls;
}

} // namespace

// ---- File facts ----

bool fileExists(const QUrl &url) { return fileExists(localPath(url)); }

// A symbolic link to a folder answers false, since lstat looks at the link.
bool fileIsDirectory(const QUrl &url)
{
    struct stat st;
    return lstatURL(url, &st) && S_ISDIR(st.st_mode);
}

bool fileIsBundle(const QUrl &url)
{
    static const QStringList kinds = {
        QStringLiteral("app"),       QStringLiteral("bundle"),     QStringLiteral("framework"),
        QStringLiteral("plugin"),    QStringLiteral("kext"),       QStringLiteral("prefpane"),
        QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"), QStringLiteral("saver"),
        QStringLiteral("component"), QStringLiteral("vst"),        QStringLiteral("vst3"),
        QStringLiteral("xpc"),       QStringLiteral("appex"),      QStringLiteral("wdgt"),
        QStringLiteral("aaxplugin"), QStringLiteral("pkg"),        QStringLiteral("mpkg"),
        QStringLiteral("rtfd"),      QStringLiteral("docset"),     QStringLiteral("photoslibrary"),
    };
    // The extension counts only on a real folder, so a package stored as a single file is no
    // bundle.
    if (!fileIsDirectory(url)) return false;
    // Compared in lower case, which is why the list is written that way: "Foo.prefPane" matches
    // "prefpane".
    return kinds.contains(QFileInfo(localPath(url)).suffix().toLower());
}

bool fileIsRegularFile(const QUrl &url)
{
    struct stat st;
    return lstatURL(url, &st) && S_ISREG(st.st_mode);
}

bool fileIsSymlink(const QUrl &url) { return fileIsSymlink(localPath(url)); }

bool fileIsAlias(const QUrl &url) { return fileIsAlias(localPath(url)); }

bool fileIsRestricted(const QUrl &url) { return fileIsRestricted(localPath(url)); }

bool fileIsQuarantinedRV(const QUrl &url)
{
    const QString path = localPath(url);
    if (path.isEmpty()) return false;
    // A size of 0 still means that the attribute exists; only a negative answer means it does not.
    return Platform::ExtendedAttributes::size(path, kQuarantineAttribute) >= 0;
}

bool fileIsQuarantinedXA(const QUrl &url)
{
    const QString path = localPath(url);
    if (path.isEmpty()) return false;
    // The limit applies to the encoded bytes, not to characters: 600 times "é" in UTF-8 is 1200
    // bytes and answers false without a look at the disk.
    if (QFile::encodeName(path).size() > 1024) return false;
    return Platform::ExtendedAttributes::size(path, kQuarantineAttribute, nullptr,
                                              Platform::ExtendedAttributes::Links::DoNotFollow) >= 0;
}

// Together the two tests cover a link's target and the link itself.
bool fileIsQuarantined(const QUrl &url) { return fileIsQuarantinedRV(url) || fileIsQuarantinedXA(url); }

QUrl fileAliasTarget(const QUrl &) { return QUrl(); }

quint64 fileSize(const QUrl &url)
{
    // Unlike the path form, a folder has no size of its own here.
    return fileIsDirectory(url) ? 0 : fileSize(localPath(url));
}

quint64 directorySize(const QUrl &url)
{
    if (!fileIsDirectory(url)) return 0;
    quint64 total = 0;
    for (const QUrl &item : directoryContentsRecursive(url)) {
        struct stat st;
        // An item that vanished since the listing fails lstat and adds nothing. A link adds its
        // own size, not its target's.
        if (lstatURL(item, &st) && !S_ISDIR(st.st_mode)) total += quint64(st.st_size);
    }
    return total;
}

quint64 fileOrDirectorySize(const QUrl &url)
{
    if (fileIsDirectory(url) || fileIsBundle(url)) return directorySize(url);
    return fileSize(url);
}

QDateTime fileCreationDate(const QUrl &url)
{
    const auto dates = itemDates(url);
    if (!dates) return QDateTime();
    // Not every file system records a birth time, so an invalid one falls back to the modification
    // time.
    return dates->creation.isValid() ? dates->creation : dates->modification;
}

QDateTime fileModificationDate(const QUrl &url)
{
    const auto dates = itemDates(url);
    return dates ? dates->modification : QDateTime();
}

QString fileChecksumSHA(const QUrl &url)
{
    const QString checksum = fileChecksumSHA(localPath(url));
    // Unlike the path form, an item that exists but cannot be read answers the
    // digest of no bytes.
    if (checksum.isNull()) return QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1).toHex());
    return checksum;
}

bool isWriteablePath(const QUrl &url) { return isWriteablePath(localPath(url)); }

// ---- Folders, files and opening ----

QList<QUrl> directoryContents(const QUrl &url, bool *ok) { return fileURLs(directoryContentsAbsolute(localPath(url), ok)); }

QList<QUrl> directoryContentsRecursive(const QUrl &url)
{
    return fileURLs(directoryContentsRecursiveAbsolute(localPath(url)));
}

QUrl uniqueFile(const QUrl &url)
{
    const QString path = localPath(url);
    // Answers the empty URL before the path form could make a name out of a null path.
    if (path.isEmpty()) return QUrl();
    return QUrl::fromLocalFile(uniqueFile(path));
}

void setContents(const QUrl &url, const QByteArray &data)
{
    if (url.isLocalFile()) {
        setContents(url.toLocalFile(), data);
        return;
    }
    // Reached only for URLs that are no local file; nothing is written, and null data gets its own
    // message.
    if (data.isNull()) xq_log_level(5, "Error: can not write null data to file %@", url.toString());
    else
        xq_log_level(5, "Error: writing data to file has failed (file: %@ data: %lu error: %@)", url.toString(),
                     (unsigned long)data.size(), QStringLiteral("not a file URL"));
}

QByteArray readFileHeader(const QUrl &url, qsizetype length)
{
    const QString path = localPath(url);
    if (path.isEmpty() || length <= 0) return QByteArray();
    // O_CLOEXEC keeps the descriptor out of child processes that another thread may start
    // meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray();
    QByteArray buffer(length, Qt::Uninitialized);
    ssize_t n;
    // Repeats only a read that a signal interrupted before it delivered anything; a short read is
    // accepted as it is.
    do {
        n = ::read(fd, buffer.data(), size_t(length));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A read error and an empty file both answer null.
    if (n <= 0) return QByteArray();
    // Asking for 512 bytes of a 100-byte file returns 100, without the uninitialized rest of the
    // buffer.
    buffer.truncate(n);
    return buffer;
}

void open(const QUrl &url)
{
    if (url.isEmpty()) return;
    // A workspace set in the variable takes precedence over the shared one.
    Platform::Workspace *ws = workspace ? workspace : Platform::Workspace::sharedWorkspace();
    ws->openURL(url);
}

// ---- Requests, builders and transfers ----

Platform::HttpRequest request(const QUrl &url) { return Platform::HttpRequest(url); }

Platform::HttpRequest mutableRequest(const QUrl &url) { return Platform::HttpRequest(url); }

QUrl add(const QUrl &url, const QString &component)
{
    if (url.isEmpty()) return QUrl();
    QUrl result = url;
    // Path and component are both handled decoded, so a "%" in the component is a literal
    // character. "/a" and "/a/" with "b" both give "/a/b", and query and fragment stay as they
    // were.
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    result.setPath(path + component, QUrl::DecodedMode);
    return result;
}

QUrl URLHelper::URLWithHost(const QString &host, const QString &path, const QString &query)
{
    return URLWithHost(host, path, query, QString(), QString(), QString(), QStringLiteral("https"), -1);
}

// A null part is left out, whereas an empty one is set: an empty query that is not null still
// leaves a bare "?".
QUrl URLHelper::URLWithHost(const QString &host, const QString &path, const QString &query, const QString &user,
                            const QString &password, const QString &fragment, const QString &scheme, int port)
{
    QUrl url;
    if (!scheme.isNull()) url.setScheme(scheme);
    if (!host.isNull()) url.setHost(host);
    // The text is already encoded here; strict mode makes QUrl reject malformed input instead of
    // correcting it.
    if (!path.isNull()) url.setPath(percentEncoded(path, kPathAllowed), QUrl::StrictMode);
    if (!query.isNull()) {
        QString protectedQuery = query;
        // A "+" is allowed in queries and would pass the encoder unchanged, while writing "%2B"
        // beforehand would end up as "%252B". The placeholder carries it through: "a+b c" becomes
        // "a%2Bb%20c".
        protectedQuery.replace(QLatin1Char('+'), kPlusPlaceholder);
        QString encoded = percentEncoded(protectedQuery, kQueryAllowed);
        encoded.replace(kPlusPlaceholder, QStringLiteral("%2B"));
        url.setQuery(encoded, QUrl::StrictMode);
    }
    if (!user.isNull()) url.setUserName(user, QUrl::DecodedMode);
    if (!password.isNull()) url.setPassword(password, QUrl::DecodedMode);
    if (!fragment.isNull()) url.setFragment(fragment, QUrl::DecodedMode);
    if (port >= 0) url.setPort(port);
    // For example, a host together with a path that lacks the leading "/" is invalid and gives the
    // empty URL.
    if (!url.isValid()) return QUrl();
    return url;
}

} // namespace marlo
