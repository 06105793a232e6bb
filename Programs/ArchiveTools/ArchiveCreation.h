// Writing a ZIP archive of a folder tree with libarchive (the ditto stand-in's
// "-c -k" and the privileged helper tool's ZIP backups).
//
// Folders, regular files and symbolic links (as links) are stored with their
// permission bits and times; devices, FIFOs and sockets are left out. The
// archive is written to a hidden temporary file beside the destination and
// renamed into place only when complete, never over an existing file: a failed
// run leaves nothing at the destination.
#pragma once

#include <string>

namespace ArchiveCreation {

struct Result {
    bool ok = false;
    std::string message;   // why it failed
};

// Archives the folder (or single file) `source` into `zipPath`, which must not
// exist yet. With keepParent the source's own name is the top entry
// ("Foo.app/Contents/..."), otherwise its contents are.
Result createZip(const std::string &source, const std::string &zipPath, bool keepParent);

} // namespace ArchiveCreation
