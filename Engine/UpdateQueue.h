// The engine's update queue: what the queueing steps, the worker and the main
// thread share. The engine holds it, and so does every block that works on it,
// so an engine that goes away leaves the locks of a running worker intact.
#pragma once

#include "DataModel/AppInfo.h"

#include <QList>
#include <QMutex>

#include <atomic>
#include <memory>

class AppUpdateOperation;

struct UpdateQueue {
    using OperationPtr = std::shared_ptr<AppUpdateOperation>;

    // "The engine's lock": the start and end of a batch (the flag with the queue)
    // and the worker's choice of the next request. Taken before queueLock.
    QMutex engineLock;
    QMutex queueLock;
    QList<OperationPtr> queued;     // first in, first out
    OperationPtr running;           // the worker's request; changed under engineLock

    // Requests handed to the background queue, taken in the order they were made
    // (one step at a time, under drainLock).
    QMutex pendingLock;
    QList<OperationPtr> pending;
    QMutex drainLock;

    // Requests made while a scan runs; moved to the queue when it ends.
    QMutex waitingLock;
    QList<OperationPtr> waiting;

    // Records whose running update the user asked to abort.
    QMutex abortLock;
    QList<std::shared_ptr<AppInfo>> aborted;

    // Set by the queueing step that starts a batch; cleared by the worker when it
    // finds the queue empty, or when the batch cannot start. Both under engineLock.
    std::atomic<bool> isCurrentlyUpdating{false};
    // Requests handed to the background queue whose queueing step has not run yet.
    std::atomic<int> queueingSteps{0};

    bool isAborted(const AppInfo *app)
    {
        QMutexLocker lock(&abortLock);
        for (const auto &a : aborted)
            if (a.get() == app) return true;
        return false;
    }
    void removeFromAborted(const std::shared_ptr<AppInfo> &app)
    {
        QMutexLocker lock(&abortLock);
        aborted.removeAll(app);
    }
};
