// Replacing an installed bundle by a new one where the program may write both
// the bundle and its folder, without administrator rights.
//
// The new bundle goes into a temporary folder on the installed bundle's volume
// and then trades places with the installed bundle in one atomic exchange; where
// the file system has no exchange, the installed bundle moves into a second
// temporary folder and the new one into its place, recorded first in a journal
// in the support folder ("SwapJournal"), which the next start replays when the
// program was stopped between the two renames. Under another name or in another
// folder the new bundle is put at the destination before the installed one is
// removed. The application is never missing. The new bundle takes the installed
// bundle's owner and group, its Finder tags, Finder comment and custom icon.
#pragma once

#include "Platform/Error.h"

#include <QString>
#include <QStringList>

#include <functional>

class QZSUPlainInstaller {
public:
    // YES when the new bundle (`update`) is at the destination. The progress
    // block (may be empty) is called on this thread with 0.1, 0.2, ... 1.0.
    // Unquarantine removes the quarantine mark from the new bundle.
    static bool updateAppAtURL(const QString &installedApp, const QString &destinationApp, const QString &update,
                               bool unquarantine, const std::function<void(double)> &progressBlock, Platform::Error *error);

    // The folder of the swaps' journals.
    static QString journalFolder();
    // Finishes or undoes the swaps an earlier run left half done (logged); each
    // program that installs calls it at its start. Answers what it mended.
    static QStringList finishInterruptedUpdates();
};
