// What an engine command did with a request: the work began, the request waits
// (in the queue, for the running scan, for the user's answer), or why it was
// refused. Every command that can be refused answers one, so that whoever asked
// (a window, the command-line listener) can tell the user in its own words;
// the engine itself tells the user only through the interaction the request
// came with.
#pragma once

#include <QMetaType>
#include <QString>

enum class CommandResult {
    // Taken.
    Started,            // the work has begun (a scan), or the command was carried out (cancel, abort)
    Queued,             // the update joined the queue; its notifications follow
    WaitingForScan,     // the update waits for the running scan, then joins the queue
    AwaitingAnswer,     // the update waits for the user's answer to a question; it goes on or stops with the answer
    HandedOver,         // the program cannot update it: its store page, its own updater or the guidance opened instead
    // Refused.
    Scanning,           // a scan runs
    Updating,           // an update runs (scans wait for the queue to empty)
    AlreadyUpdating,    // this application is being updated
    AlreadyQueued,      // this application is queued
    Offline,            // the computer appears to be offline
    RateLimited,        // too many manual scans of everything within a day
    DamagedUserAgent,   // something damages the program's User-Agent, which this download needs
    NoUpdate,           // no update is pending
    AppNotFound,        // the application is no longer where it was scanned, or not in the list
    NotSupported,       // the program cannot update this application
    AppRunning,         // the application runs
    Declined,           // a question was answered no, or a check before the update failed (the interaction heard why)
    NotQueued,          // nothing queued to cancel
    NotRunning,         // no running or queued update to abort
};
Q_DECLARE_METATYPE(CommandResult)

// Whether the command was taken (the first five results).
inline bool commandWasTaken(CommandResult result) { return result <= CommandResult::HandedOver; }

// The result's name as written above ("Started", "Offline", ...), for logs and tests.
QString commandResultName(CommandResult result);
