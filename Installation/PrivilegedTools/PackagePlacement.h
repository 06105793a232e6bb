// Placing what a package's components unpacked (each into a folder of the
// installer's staging folder, which only root may enter) at their install
// locations below the target: folders merge, and a folder whose name has an
// extension (a bundle) replaces the installed one as a whole. Every item is
// reached through the open descriptor of its folder, and every step is noted,
// so that a package that fails part-way takes back what it placed, each step
// only where the item it placed is still there.
//
// For a caller (the install folders given, as the privileged helper tool runs
// the installer) every write is one of CallerPlaces.h, in a place by its rule:
// nothing but bundles, each into a place (the install location's folders made
// by the rule too, whether or not the component places anything there), none
// in, at or around a bundle to leave unchanged, each holding only files,
// folders and links that stay inside it, and each that takes an installed
// bundle's place allowed to replace it (ReplacementRule.h, for the caller's
// user). check() looks at all of it before anything is placed; place() looks at
// it again as it writes. A refusal says HelperNames::packagePlacementRefused()
// first, so that the program takes the administrator's route; a look the
// system could not make (CallerPlaces' kCouldNotLook) is no refusal, and fails
// the install with the reason.
//
// An install location's names are taken as they are below the target: one
// that names ".." leaves it and places nothing, on either route.
//
// For the administrator (not for a caller) links the target had before are
// followed, as the system's installer follows /etc or /var, and one the package
// brought never is; a folder that is no bundle is never replaced by a file or
// a link.
#pragma once

#include "Installation/PrivilegedTools/CallerPlaces.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace CallerFiles {
class Staging;
}

class PackagePlacement {
public:
    struct Rules {
        // For a caller: every write by the rule of CallerPlaces.h, whatever the
        // install folders (with none, nothing is placed). Else the
        // administrator's own install.
        bool forCaller = false;
        QStringList installFolders;
        QStringList keepUnchanged;    // bundles no package touches (for a caller)
        std::optional<uid_t> caller;  // an installed bundle of this user is the caller's own
        // The path of a bundle whose quarantine mark goes: where the package
        // places a bundle there, the mark is taken off its staged copy (root's
        // own, which nobody else reaches) just before it is placed.
        QString removeQuarantineAt;
    };
    // `goesOn` is asked before every item placed and every folder made (false,
    // with the reason, ends the work); `allowsFolder` before a folder is made
    // (the space it spends).
    PackagePlacement(int target, const QString &targetPath, const Rules &rules, std::function<bool(QString *why)> goesOn,
                     std::function<bool(QString *why)> allowsFolder);
    ~PackagePlacement();
    PackagePlacement(const PackagePlacement &) = delete;
    PackagePlacement &operator=(const PackagePlacement &) = delete;

    bool forCaller() const { return m_rules.forCaller; }

    // How many folders placing at the install location makes: every one of it
    // that does not exist yet.
    qint64 foldersToMake(const QString &location) const;
    // For a caller: whether what the open folder holds may be placed at the
    // install location, looked at before anything is placed; else false with
    // the reason. (For the administrator: true.)
    bool check(int unpacked, const QString &location, QString *why);
    // Places what the folder of the name in the staging folder holds at the
    // install location; false with the reason, the steps taken so far kept for
    // takeBack.
    bool place(const CallerFiles::Staging &staging, const QString &unpacked, const QString &location, QString *why);
    // Takes back every step, the last first: what was placed goes back to the
    // staging folder, what it replaced returns, and folders made for it go;
    // each only where the item the step put there is still there.
    void takeBack();

private:
    struct Step;
    struct Target;
    enum class Mode { Check, Place };
    bool merge(int from, const QString &fromPath, const Target &to, Mode mode, QString *why);
    bool destination(const QString &location, Target *to, QString *why);
    // For a caller: the install location as a place by the rule (CallerPlaces.h):
    // one in or below an install folder, with the names of the folders still
    // to be made below the last that is there, or one on the way that is there.
    RequestRules::Verdict reach(const QString &location, Target *to) const;
    RequestRules::Verdict placeOf(const Target &to, CallerPlaces::Place *place, QString *why) const;
    bool mayFollow(const struct stat &link, const QString &path, QString *why) const;
    void notePlacedLinks(int folder, const QString &name);
    QString locationPath(const QStringList &names) const;

    int m_target;
    QString m_targetPath;
    Rules m_rules;
    CallerPlaces::Kept m_kept;
    std::function<bool(QString *why)> m_goesOn;
    std::function<bool(QString *why)> m_allowsFolder;
    int m_staging = -1;
    QString m_stagingPath;
    int m_asides = 0;
    QSet<QPair<quint64, quint64>> m_placedLinks;
    std::vector<std::unique_ptr<Step>> m_steps;
};
