// Path and file helpers on path texts: path forms, facts about the item at a
// path, whole-file contents, folder listings and free file names.
//
// A null or empty path names nothing: it does not exist, has size 0 and no
// contents, and no helper crashes on it. Reading helpers answer their "empty"
// value on failure without logging.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace marlo {

// ---- path forms

// A leading "~" or "~user" replaced by that user's home folder.
QString expanded(const QString &path);
// Only a leading "~/" replaced by $HOME followed by the rest.
QString expandedWithCareForSudo(const QString &path);
// Every symbolic link resolved; a path below /etc/, /tmp/ or /var/ keeps (or gets)
// the leading "/private" of the Mac's private folders.
QString stringByResolvingSymlinksInPathFixed(const QString &path);
// Every symbolic link resolved and the path standardised ("." and ".." removed).
QString resolvingSymlinksInPath(const QString &path);
QUrl fileURL(const QString &path);
QUrl URL(const QString &text);            // invalid when the text is no valid URL
QString resourcePath(const QString &name);   // null when the main bundle has no such resource
QUrl resourceURL(const QString &name);

// ---- facts about the item at the path

bool fileExists(const QString &path);       // a final link counts by its target
quint64 fileSize(const QString &path);      // the item's own size (a final link is not followed); 0 on failure
// The URL form's answer for the path: the sizes of every item below the folder
// that is not a folder (a symbolic link counts with its own size, unfollowed).
quint64 directorySize(const QString &path);
bool fileIsAlias(const QString &path);      // a file holding alias bookmark data (not a symbolic link)
bool fileIsSymlink(const QString &path);
// The stand-in for the system-integrity "restricted" flag: the item itself carries
// the extended attribute "user.com.apple.rootless" or the immutable flag. False
// when the item cannot be examined.
bool fileIsRestricted(const QString &path);
bool fileHasSymlinkInPath(const QString &path);
QString fileAliasTarget(const QString &path);   // null: no alias, or the target is gone
// SHA-1 of the whole file as 40 lower-case hexadecimal digits; "NoFile" when nothing
// exists at the path; null when the file exists but cannot be read (a failure is
// never answered with the digest of empty input).
QString fileChecksumSHA(const QString &path);
// True when nothing existed at the path and a test file could be written (and was removed again).
bool isWriteablePath(const QString &path);

// ---- whole-file contents

QByteArray contents(const QString &path);   // null when missing, a folder or unreadable
// Writes atomically; failures (null data, missing folder, ...) are logged and answered false.
bool setContents(const QString &path, const QByteArray &data);
// The text taken as a URL, then the URL form (URLHelpers.h): only web addresses are
// fetched; null for any other text and on failure. Both block.
QByteArray download(const QString &urlText);
QString downloadWithCurl(const QString &urlText);

// ---- folder listings

// Entry names, one level, hidden ones included, in file-system order. Empty with
// *ok false when the folder cannot be read or is no folder.
QStringList directoryContents(const QString &path, bool *ok = nullptr);
QStringList directoryContentsAbsolute(const QString &path, bool *ok = nullptr);
// Every entry below the folder (a folder before its contents; links not followed),
// relative to it; empty when the folder cannot be enumerated.
QStringList directoryContentsRecursive(const QString &path);
QStringList directoryContentsRecursiveAbsolute(const QString &path);
// "FOLDER**SUFFIX": every entry below FOLDER whose relative path ends with SUFFIX,
// as FOLDER joined with the relative path. Empty when nothing matches or there is no "**".
QStringList pathsMatchingPattern(const QString &pattern);

// A path at which nothing exists yet next to `path`: the path itself when free,
// else "<base>-0.<ext>", "<base>-1.<ext>", ... (a path without extension gets a
// trailing dot).
QString uniqueFile(const QString &path);

} // namespace marlo
