// Open descriptors of files and folders: one that closes itself, the names a
// folder holds, and the work done on items through their folder's descriptor
// (openat and its kin), which never depends on the names above that folder.
//
// Below an open folder nothing here follows a link unless it says so: items are
// opened beneath the folder one name at a time, renamed, given an owner or a
// mode and walked as a tree relative to the descriptors of their folders. This
// is what a process with rights reaches a tree with that others may change.
#pragma once

#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Hands the descriptor on; this one closes nothing afterwards.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; the system's error number of the close, or 0.
    int close()
    {
        const int error = m_fd >= 0 && ::close(m_fd) != 0 ? errno : 0;
        m_fd = -1;
        return error;
    }

private:
    int m_fd;
};

// The names in the open folder, without "." and ".."; 0 or the system's error number.
inline int namesInFolder(int folder, std::vector<std::string> *names)
{
    const int listing = ::dup(folder);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        const int error = errno;
        if (listing >= 0) ::close(listing);
        return error;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names->emplace_back(entry->d_name);
    ::closedir(dir);
    return 0;
}

// How links on the way to an item are taken.
enum class LinksOnTheWay {
    Refused,         // every link is refused, the item's own name included (ELOOP)
    StayingInside,   // a link is followed while it leads to an item beneath the folder
};

// Opens the item at the relative path beneath the open folder with the flags of
// open (not O_CREAT); -1 with errno. Every name is looked up in the folder
// reached so far; "..", an absolute path or a link never lead out of the folder
// (EXDEV), and a link is refused or followed as `links` says. Where the system
// cannot resolve beneath a folder in one call, each name is opened in turn
// without following a link (and StayingInside refuses links as Refused does).
int openBeneath(int folder, const QString &relativePath, int flags, LinksOnTheWay links = LinksOnTheWay::Refused);
// Opens a reference to the item at the relative path beneath the open folder, as
// openBeneath does with every link refused: the item itself, nothing read or
// written, for descriptorPath (Descriptors.h) and the calls that take a
// descriptor. -1 with errno.
int openItemReferenceBeneath(int folder, const QString &relativePath);
// For tests: whether the one-call resolution is used where the system has it.
void setOneCallResolutionAllowedForTesting(bool allowed);

enum class RenameMode {
    Replace,     // an item at the new name is replaced
    NoReplace,   // an item at the new name fails the rename (EEXIST)
    Exchange,    // the two items trade places in one step
};
// Renames the item of the name in one folder to the name in the other; 0 or the
// system's error number (EINVAL where the file system has no such rename).
int renameAt(int fromFolder, const QString &fromName, int toFolder, const QString &toName, RenameMode mode);

// The owner and group, or the mode, of the item of the name in the folder; a link
// is changed itself, never what it leads to (a link's mode stays as it is). 0 or
// the system's error number.
int changeOwnerAt(int folder, const QString &name, uid_t owner, gid_t group);
int changeModeAt(int folder, const QString &name, mode_t mode);

// The deepest a walk of a tree here goes (the walked item lies at depth 0, what
// it holds at 1): a folder deeper than this is never opened, and the walk ends
// there. Each folder on a walk's way holds a descriptor and a frame of the
// walk, so this bounds both whatever a tree holds. It lies well above the
// deepest tree the root tools take from a caller (RequestRules::kDepthLimit
// below a new bundle, a few levels more below a staging folder), which they
// refuse themselves.
inline constexpr int kTreeDepthLimit = 1024;

// Calls the visitor for the item of the name in the folder and, when it is a
// folder, for everything in it, each folder before its contents; every item is
// looked up in its own folder's descriptor and no link is followed. The visitor
// answers 0 to go on or an error number, which ends the walk and is answered;
// an item that changes while it is walked ends it with EAGAIN, one whose name
// is not UTF-8 text (which its name as text would not reach) with EILSEQ, and
// a folder deeper than kTreeDepthLimit, once the visitor has seen it, with
// ELOOP.
using TreeVisitor = std::function<int(int folder, const QString &name, const struct stat &item)>;
int visitTreeAt(int folder, const QString &name, const TreeVisitor &visitor);
// The same with each item's depth below the named one: 0 for that item, 1 for
// what it holds, and so on. The walk holds one descriptor for each folder
// between the named item and the one it visits (and one more for a moment while
// it lists a folder), and opens a folder only after the visitor has seen it: a
// visitor that refuses the folders below a depth bounds them.
using TreeVisitorWithDepth = std::function<int(int folder, const QString &name, const struct stat &item, int depth)>;
int visitTreeWithDepthAt(int folder, const QString &name, const TreeVisitorWithDepth &visitor);

// Whether the tree of the item of the name in the folder holds nothing but
// regular files, folders and symbolic links whose targets, followed link by
// link, stay inside the item (a target need not exist), every name and target
// UTF-8 text; the first item that is not, with what it is, in *why. Meant for a tree that only the caller can
// change (links are read once, as they are met). A folder deeper than
// kTreeDepthLimit is not looked into: the check answers false there. `goesOn`,
// where given, is asked before every item and every name looked up on a link's
// way: where it says no, the check ends there and answers false (*why says
// where it stopped). Where a look the system failed ended the check (no item was
// found that is not one of those), `error`, where given, receives the system's
// error; else 0.
bool holdsOnlyFilesFoldersAndInnerLinks(int folder, const QString &name, QString *why, const std::function<bool()> &goesOn = {},
                                        int *error = nullptr);

// Opens the folder at the absolute path for reading, reached from "/" one name
// at a time without following a link, and makes each folder on the way that is
// missing (mode 0755) and the folder itself (the mode given), owned by the
// running user. Every folder on the way, "/" and the folder itself included,
// must belong to the running user or root and be closed to writes by others
// before anything is looked up or made in it; on the way, a sticky folder that
// others may write passes (they can neither rename nor remove in it what is not
// theirs), but the folder itself never does. An open descriptor, or -1 with the
// reason (naming the folder at fault) in *why.
int openControlledFolder(const QString &path, mode_t mode, QString *why);

} // namespace Platform
