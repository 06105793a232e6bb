// Questions and actions on URLs: file facts, reading and writing files, the URL
// builder of every request to the product server, and fetching web addresses
// synchronously, asynchronously or blocking with a time-out.
//
// Every member is stateless and may run on any thread. An empty URL answers the
// failure value. Members that say "file URL only" answer their failure value for
// any other URL without touching the disk.
//
// A file-URL member with a path-text twin in PathHelpers.h is that twin applied to
// the URL's local path (trailing "/" removed), unless its own description here
// says otherwise.
//
// Web transfers go through the program's transfer layer (Platform/HttpTransfer.h):
// only http and https URLs are fetched, never a local file, whatever a feed or the
// configuration names. They add no headers beyond those each member states, never
// check the HTTP status (a body that comes with an error status is delivered like
// any other) and report failure by a null result.
#pragma once

#include "Platform/HttpTransfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace marlo {

// ---- File facts (file URLs; the item itself, a symbolic link is not followed
// unless a member says so) ----

// An item exists at the path; a symbolic link counts when its target exists.
bool fileExists(const QUrl &url);
bool fileIsDirectory(const QUrl &url);
// A folder the system shows as one item: an application or another bundle kind
// (".app", ".bundle", ".framework", ".plugin", ".prefPane", ...), an installer
// package or a rich-text folder.
bool fileIsBundle(const QUrl &url);
bool fileIsRegularFile(const QUrl &url);
bool fileIsSymlink(const QUrl &url);
// A file holding alias bookmark data, as the path form answers (a symbolic link
// is no alias).
bool fileIsAlias(const QUrl &url);
// The item is protected by the system against change (on this platform: the
// file system's immutable flag). NO when it cannot be examined.
bool fileIsRestricted(const QUrl &url);
// Quarantine as the URL's own facts see it (following a symbolic link).
bool fileIsQuarantinedRV(const QUrl &url);
// The extended attribute "com.apple.quarantine" (stored as "user.com.apple.quarantine")
// on the item itself, never on a link's target; any size counts.
bool fileIsQuarantinedXA(const QUrl &url);
bool fileIsQuarantined(const QUrl &url);
// The item an alias file points to; empty, as this platform has no alias files.
QUrl fileAliasTarget(const QUrl &url);
// Size in bytes of a file or link; 0 for a folder or a missing item.
quint64 fileSize(const QUrl &url);
// Sum of the sizes of every item below the folder that is not a folder (hidden
// items and bundle contents included; unreadable items skipped).
quint64 directorySize(const QUrl &url);
// directorySize for a folder or bundle, else fileSize.
quint64 fileOrDirectorySize(const QUrl &url);
// The item's birth time where the file system records one, else its modification time.
QDateTime fileCreationDate(const QUrl &url);
QDateTime fileModificationDate(const QUrl &url);
// SHA-1 of the whole file as 40 lower-case hexadecimal digits; "NoFile" when no
// item exists; the digest of no bytes when the file cannot be read.
QString fileChecksumSHA(const QUrl &url);
// Whether a new file can be created at this URL: NO when something is there
// already (it is never overwritten); otherwise a test file is written and removed.
bool isWriteablePath(const QUrl &url);

// ---- Folders, files and opening ----

// File URL only: the items directly inside the folder (hidden ones included).
// Empty with *ok false when the folder cannot be read.
QList<QUrl> directoryContents(const QUrl &url, bool *ok = nullptr);
// Every item below the folder, depth first, each folder before its contents;
// symbolic links are listed, not entered; unreadable folders are skipped.
QList<QUrl> directoryContentsRecursive(const QUrl &url);
// File URL only: the free file name next to the given one (see uniqueFile on paths).
QUrl uniqueFile(const QUrl &url);
// The bytes of a file URL's file, or download() for a web address; null on failure.
QByteArray contents(const QUrl &url);
// Writes the data to the file URL atomically; failures are logged, not returned.
void setContents(const QUrl &url, const QByteArray &data);
// File URL only: up to `length` first bytes of the file (one read); null when the
// file cannot be opened or the read yields nothing.
QByteArray readFileHeader(const QUrl &url, qsizetype length);
// Hands the URL to the desktop (default application or browser).
void open(const QUrl &url);

// ---- Requests, builders and transfers ----

// A plain GET request for the URL with the default settings (60 s time-out).
Platform::HttpRequest request(const QUrl &url);
Platform::HttpRequest mutableRequest(const QUrl &url);
// The URL with the path component appended.
QUrl add(const QUrl &url, const QString &component);

class URLHelper {
public:
    // https://host/path?query
    static QUrl URLWithHost(const QString &host, const QString &path, const QString &query);
    // Builds a URL from its parts, each percent-encoded as its place requires; a
    // literal "+" in the query becomes "%2B" (a server would read a bare "+" in
    // form data as a blank). The path must begin with "/". port < 0: none. An
    // empty URL when the parts form no valid URL.
    static QUrl URLWithHost(const QString &host, const QString &path, const QString &query, const QString &user,
                            const QString &password, const QString &fragment, const QString &scheme, int port = -1);
};

// Fetches a web address (http or https only) synchronously; null on any failure
// or for any other kind of URL.
QByteArray download(const QUrl &url);
// Runs "/usr/bin/curl" with "-m 30 -s", restricted to http and https, for the URL
// through the process runner, and answers what it printed; null when the URL is no
// web address or the tool cannot be started.
QString downloadWithCurl(const QUrl &url);

// data: the body, null on failure; error: null on success.
using URLCompletion =
    std::function<void(const QByteArray &data, const Platform::HttpResponse &response, const QString &error)>;

// Starts a GET and returns at once; the completion runs once, on a background
// thread (never the caller's).
void performGET(const QUrl &url, URLCompletion completion);
// Starts a form POST to the URL without its query, the query text (as it appears
// in the URL, without "?") as the body and "Content-Type:
// application/x-www-form-urlencoded"; the completion as for performGET.
void performPOST(const QUrl &url, URLCompletion completion);
// performGET / performPOST, waiting at most timeoutSeconds: the body, or null on
// failure or time-out. A transfer that is late is not cancelled; its answer is
// dropped.
QByteArray performBlockingGET(const QUrl &url, double timeoutSeconds);
QByteArray performBlockingPOST(const QUrl &url, double timeoutSeconds);

// ---- On requests ----

// downloadWithTimeout(request, 5, true)
QByteArray download(const Platform::HttpRequest &request);
// Runs the request and waits at most timeoutSeconds: the body, or null on failure
// or time-out. The transfer layer keeps no cache, so nothing cached is ever
// answered whatever disableCache says.
QByteArray downloadWithTimeout(const Platform::HttpRequest &request, double timeoutSeconds, bool disableCache);
// Sets "Authorization" (replacing an earlier value) to "Basic " and the Base64 text
// of "user:password" in UTF-8.
void addBasicAuthentication(Platform::HttpRequest &request, const QString &user, const QString &password);

} // namespace marlo
