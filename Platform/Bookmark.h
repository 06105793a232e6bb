// File bookmarks: a reference to a file that names its path and its identity (the
// device and inode), so that whoever resolves it can tell whether the path still
// leads to the same item. Sent between processes as Base64 text.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// The bookmark of the item at the path (a final link is not followed); empty when
// the item cannot be read.
QByteArray bookmarkDataForPath(const QString &path);

// The path of the bookmarked item; null when the data is malformed or the path no
// longer leads to the same item.
QString pathByResolvingBookmarkData(const QByteArray &data);

} // namespace Platform
