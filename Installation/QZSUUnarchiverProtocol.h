// What every unarchiver answers: whether it handles a file, and the extraction of
// its archive into the folder "<name without last extension>_folder" beside it.
#pragma once

#include "Platform/Error.h"

#include <QString>

inline constexpr const char *QZSUErrorDomain = "QZSUErrorDomain";

class QZSUUnarchiverProtocol {
public:
    virtual ~QZSUUnarchiverProtocol() = default;
    // Nothing on success, else the error.
    virtual std::optional<Platform::Error> unarchive() = 0;
    // "<class name> <<archive path>>".
    virtual QString description() const = 0;
};

// The folder that holds the archive, joined with "<last component without its last
// extension>_folder".
QString QZSUUnarchiverDestinationFolder(const QString &archivePath);
