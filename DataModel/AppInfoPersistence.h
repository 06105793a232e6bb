// The saved application list, "savedAppInfo3.plist" in the support folder: an XML
// property list whose root array holds one AppInfo::codableDictionary per record,
// in list order.
//
// Loading never loses what the file held without keeping a copy: whenever records
// or parts of records have to be left out (a damaged file, a record without
// bundle identifier, a second record with the same path, a source record that
// cannot be read), the file is first copied aside next to itself
// ("savedAppInfo3-kept-<UTC time>.plist"), so that the next save, which writes
// only what was loaded, cannot destroy the rest. A file that cannot be read at all
// (no permission, an input error), or whose copy could not be made, is never
// replaced: saves leave it as it is, saying so once, until it can be read again
// (a copy is then kept before it is replaced) or is gone. Temporary files that an
// interrupted save left next to the list are removed when it is loaded.
#pragma once

#include "DataModel/AppInfo.h"

#include <QList>
#include <QString>

#include <memory>

class AppInfoListFile {
public:
    static const QString kFileName;   // "savedAppInfo3.plist"
    // <support folder>/savedAppInfo3.plist
    static QString defaultPath();

    enum class LoadStatus {
        Loaded,      // the file was read (possibly with records left out, see below)
        Missing,     // no file at the path
        Damaged,     // the file is not a property-list array; it was copied aside
        Unreadable,  // the file is there but cannot be read; it is left as it is
    };

    struct LoadResult {
        LoadStatus status = LoadStatus::Missing;
        QList<std::shared_ptr<AppInfo>> records;   // in file order
        int elementsRead = 0;                      // elements of the file's array
        int droppedWithoutIdentifier = 0;          // records with an empty bundle identifier
        int droppedNotADictionary = 0;             // array elements that are no dictionary
        QStringList duplicatePaths;                // paths of records left out as duplicates
        int refusedSourceRecords = 0;              // source archives that could not be read
        QString keptCopyPath;                      // the copy made aside, or null
    };

    // Reads the list. Records are built with AppInfo::initWithCodableDictionary;
    // a record with an empty bundle identifier is left out (failed check); of
    // several records with the same path the first is kept and the later ones are
    // left out (failed check, logged). The file itself is never changed or deleted.
    static LoadResult load(const QString &path);

    // What load reads from the file's bytes, without keeping a copy (keptCopyPath
    // stays null) and never Missing; *error says why a Damaged list is unreadable.
    static LoadResult parse(const QByteArray &bytes, QString *error = nullptr);

    // Why a save failed: the platform's file error code (4 no such folder, 513 no
    // permission, 640 disk full, 642 read-only volume, 512 any other write
    // error, 2048 a record that cannot be encoded), the system's error number
    // behind it (0 when none) and a description.
    struct SaveError {
        qint64 code = 0;
        int errorNumber = 0;
        QString description;
        // Nothing was tried: the file there could not be read and stays as it is
        // (already logged, once).
        bool heldBack = false;
    };

    // Writes the records' codable dictionaries as an XML property list, atomically.
    // false with *error on failure; the old file then stays as it was. A file that
    // cannot be read is not replaced (heldBack).
    static bool save(const QList<std::shared_ptr<AppInfo>> &records, const QString &path, SaveError *error = nullptr);

    // The file's bytes for the records (what save writes).
    static QByteArray serialize(const QList<std::shared_ptr<AppInfo>> &records, QString *error = nullptr);
};
