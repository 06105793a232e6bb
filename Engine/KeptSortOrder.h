// The order of a sort kept up to date for a list that changes a little at a
// time (the main window's rows during a scan).
#pragma once

#include "Engine/Velkora.h"

#include <QSet>

#include <memory>

// Each call gives exactly what Velkora::sortWithSortDescriptors gives for that
// list, but places only the records that are new or whose keys changed since
// the last call; records tied on every key keep the list's order. A descriptor
// with its own `compare`, or a list that moved records, is sorted whole. One
// thread at a time.
class KeptSortOrder {
public:
    explicit KeptSortOrder(const QList<Velkora::SortDescriptor> &descriptors = {});
    ~KeptSortOrder();
    KeptSortOrder(const KeptSortOrder &) = delete;
    KeptSortOrder &operator=(const KeptSortOrder &) = delete;

    // The keys of every record are read again.
    Velkora::AppInfoList sorted(const Velkora::AppInfoList &list);
    // The keys of the records sorted last time are taken as they were, except
    // for those in `changed` (a caller that hears of every change of a record).
    Velkora::AppInfoList sorted(const Velkora::AppInfoList &list, const QSet<const AppInfo *> &changed);

private:
    Velkora::AppInfoList sorted(const Velkora::AppInfoList &list, const QSet<const AppInfo *> *changed);

    struct State;
    std::unique_ptr<State> d;
};
