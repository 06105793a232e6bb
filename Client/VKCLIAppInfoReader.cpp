/*
 * Loads the saved application list into memory and hands its records out in a chosen order.
 * Loading either yields a complete reader or prints a reason, sets an error code and returns null;
 * there is no partial result. Records without a bundle identifier are dropped, and the paths of
 * the remaining ones are unique. Iterating sorts a copy, so one reader can serve several orders in
 * turn.
 */
#include "Client/VKCLIAppInfoReader.h"

#include "Client/VKCLIOutput.h"
#include "Platform/AtomicFile.h"
#include "Platform/PropertyList.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <optional>

std::unique_ptr<VKCLIAppInfoReader> VKCLIAppInfoReader::ReaderForInfoFileAtPath(const QString &path, int *error)
{
    int ignored = kNoError;
    // Lets the code below write *error without a test when the caller passes null.
    if (!error) error = &ignored;
    *error = kNoError;
    // Each record is read straight from the file's entries, without a dictionary
    // value; the commands use only the records' own fields, not their source records.
    int errorNumber = 0;
    const std::optional<QByteArray> bytes = Platform::readWholeFile(path, &errorNumber);
    QList<AppInfoPtr> records;
    Platform::PlistArrayRead read = Platform::PlistArrayRead::Unreadable;
    if (bytes) {
        read = Platform::readPlistArray(
            *bytes,
            [&records](const Platform::PlistEntry *entries, qsizetype count) {
                records.append(AppInfo::initWithCodableEntries(entries, count, nullptr, false));
            },
            [](const QVariant &) {});
    }
    if (read != Platform::PlistArrayRead::Read) {
        // No file at the path (also when a part of it is a file, not a folder) is
        // "missing"; one that is there but cannot be read is "corrupt".
        if (bytes || (errorNumber != ENOENT && errorNumber != ENOTDIR)) {
            VKCLIPrintLine(QStringLiteral("[FATAL] File likely corrupt!!"));
            *error = kErrorCorrupt;
        } else {
            VKCLIPrintLine(QStringLiteral("[FATAL] Didn't find saved file!"));
            *error = kErrorMissing;
        }
        return nullptr;
    }
    QSet<QString> paths;
    paths.reserve(records.size());
    // Kept records move forward within the same list. Of three records whose second has no
    // identifier, the third moves to index 1 and the list is cut to two.
    qsizetype kept = 0;
    for (AppInfoPtr &app : records) {
        // Comes before the duplicate test, so the path of a dropped record cannot clash with
        // another.
        if (app->bundleIdentifier().isEmpty()) continue;
        const QString appPath = app->path();
        if (paths.contains(appPath)) {
            VKCLIPrintLine(QStringLiteral("[FATAL] Found duplicate entries!!"));
            *error = kErrorDuplicates;
            return nullptr;
        }
        paths.insert(appPath);
        records[kept++] = std::move(app);
    }
    records.resize(kept);
    return std::make_unique<VKCLIAppInfoReader>(records);
}

void VKCLIAppInfoReader::iterateAppInfoInOrder(int order, const std::function<void(const AppInfoPtr &)> &block) const
{
    // Copies the pointers, not the records: sorting leaves allAppInfos in file order, but the
    // block receives the shared records themselves.
    QList<AppInfoPtr> ordered = allAppInfos;
    switch (order) {
    case kOrderFile:
        break;
    case kOrderDisplayNameDescending:
        std::stable_sort(ordered.begin(), ordered.end(), [](const AppInfoPtr &a, const AppInfoPtr &b) {
            const QString na = a->displayName(), nb = b->displayName();
            // When just one name is empty, the record that has a name goes first, which a plain
            // descending comparison also has to respect at the boundary.
            if (na.isEmpty() != nb.isEmpty()) return nb.isEmpty();
            // Compares by character code, case included: "Zed" precedes "Alpha", but "apple"
            // precedes both.
            return QString::compare(nb, na) < 0;
        });
        break;
    case kOrderNewestReleaseFirst:
        std::stable_sort(ordered.begin(), ordered.end(), [](const AppInfoPtr &a, const AppInfoPtr &b) {
            const QDateTime da = a->newestReleaseDate(), db = b->newestReleaseDate();
            // Settles the case of a single missing date, so the comparison below meets two valid
            // dates or two missing ones.
            if (da.isValid() != db.isValid()) return da.isValid();
            return da > db;
        });
        break;
    default:
        return;
    }
    for (const AppInfoPtr &app : ordered) block(app);
}
