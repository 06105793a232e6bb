// The lists the views show: the filtered list, the quick-update suggestions, the
// in-place sort, and the cached copies of settings read very often.
#include "Engine/Velkora.h"
#include "Engine/KeptSortOrder.h"

#include "DataModel/InfoDictionary.h"
#include "Installation/AppQuitHelper.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StringHelpers.h"

#include <QCollator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace marlo;

namespace {

// Bit masks over a record's architecture byte; a family counts as present if one of its slices is.
constexpr quint8 kArchitectureIntel = BundleArchitectureX86_64 | BundleArchitectureI386;
constexpr quint8 kArchitecturePPC = BundleArchitecturePPC64 | BundleArchitecturePPC;
constexpr quint8 kArchitectureARM = BundleArchitectureARM64;
constexpr int kHighestSoftwareType = 28;

// The advanced filter's settings, read once per call.
struct AdvancedFilter {
    struct Switch {
        bool enabled = false;
        qint64 type = 0;
    };
    QSet<QString> hiddenTags, filteredTags;
    Switch source, updatability, discontinuation, signing, upgrade, bits, ppc, x86, arm;
    bool hideType[kHighestSoftwareType + 1] = {};

    static Switch readSwitch(const char *name)
    {
        const QString base = QStringLiteral("AdvancedFilter") + QLatin1String(name);
        return {defaultInt(base + QStringLiteral("Enabled")) != 0, defaultInt(base + QStringLiteral("Type"))};
    }

    static QSet<QString> readTags(const QString &key)
    {
        QSet<QString> names;
        // Trimming lets an entry with stray blanks match its tag; the set drops entries listed
        // twice.
        for (const QVariant &name : defaultArray(key)) names.insert(trimmedOfWhitespaceAndNewlines(name.toString()));
        return names;
    }

    AdvancedFilter()
    {
        hiddenTags = readTags(QStringLiteral("AdvancedFilterHiddenTags"));
        filteredTags = readTags(QStringLiteral("AdvancedFilterFilteredTags"));
        source = readSwitch("Source");
        updatability = readSwitch("Updatability");
        discontinuation = readSwitch("Discontinuation");
        signing = readSwitch("Signing");
        upgrade = readSwitch("Upgrade");
        bits = readSwitch("Bit");
        ppc = readSwitch("PPC");
        x86 = readSwitch("X86");
        arm = readSwitch("ARM");
        for (int type = 1; type <= kHighestSoftwareType; ++type)
            hideType[type] = defaultInt(makeString("AdvancedFilterHideType%i", type)) == 1;
    }

    // Type 0: only this architecture; 1: any slice of it; 2: none of it.
    static bool hiddenByArchitecture(const Switch &test, quint8 architectures, quint8 mine)
    {
        if (!test.enabled) return false;
        const bool has = architectures & mine;
        switch (test.type) {
        // Bits outside the three families are masked off. For a record with X86_64 and ARM64
        // tested against Intel, the ARM64 bit is left over, so type 0 keeps it, type 1 hides it
        // and type 2 keeps it. A record without a slice of these families is hidden by type 2
        // alone.
        case 0: return has && !(architectures & ~mine & (kArchitectureIntel | kArchitecturePPC | kArchitectureARM));
        case 1: return has;
        case 2: return !has;
        default: return false;
        }
    }

    // true: the record stays.
    bool passes(const AppInfo &app) const
    {
        // Tags are read for the record just when a tag setting exists. One hidden tag is enough to
        // drop the record, while it must carry all of the filtered tags to stay.
        if (!hiddenTags.isEmpty() || !filteredTags.isEmpty()) {
            QSet<QString> names;
            const TagDictionary recordTags = tags(app.URL());
            for (auto it = recordTags.cbegin(); it != recordTags.cend(); ++it) names.insert(it.key());
            if (names.intersects(hiddenTags)) return false;
            for (const QString &wanted : filteredTags)
                if (!names.contains(wanted)) return false;
        }
        if (source.enabled) {
            const bool fromStore = app.updateInfoSource() == UpdateInfoSourceMacAppStore;
            // Type 0 hides what comes from the store, 1 hides the rest, and another type hides
            // nothing. The switches for updatability, discontinuation and upgrade split the
            // records in two in the same way, by their own test.
            if ((source.type == 0 && fromStore) || (source.type == 1 && !fromStore)) return false;
        }
        if (updatability.enabled) {
            const bool supported = app.supportedForUpdating();
            if ((updatability.type == 0 && !supported) || (updatability.type == 1 && supported)) return false;
        }
        if (discontinuation.enabled) {
            const bool discontinued = app.configFileEntry().isDiscontinued().isValid();
            if ((discontinuation.type == 0 && discontinued) || (discontinuation.type == 1 && !discontinued)) return false;
        }
        if (signing.enabled) {
            const quint8 kind = app.codesignKind();
            // Type 0 hides kind 0; type 1 kinds 0 and 1; type 2 kinds 1 to 3; type 3 kinds 2 and
            // 3. Kinds above 3 pass under each type.
            const bool hidden = (signing.type == 0 && kind == 0) || (signing.type == 1 && kind <= 1)
                                || (signing.type == 2 && kind >= 1 && kind <= 3) || (signing.type == 3 && (kind == 2 || kind == 3));
            if (hidden) return false;
        }
        if (upgrade.enabled) {
            const bool paid = app.couldBePaidUpgrade();
            if ((upgrade.type == 0 && paid) || (upgrade.type == 1 && !paid)) return false;
        }
        int type = app.softwareType();
        // VST and Avid plug-ins and audio drivers follow the Audio Unit setting.
        if (type == 7 || type == 15 || type == 16) type = 6;
        if (type >= 1 && type <= kHighestSoftwareType && hideType[type]) return false;
        // Asks whether the slice is there, not whether it is the only one: a record with both
        // 32-bit and 64-bit code is hidden by type 0 and by type 1.
        if (bits.enabled && ((bits.type == 0 && app.has32Bit()) || (bits.type == 1 && app.has64Bit()))) return false;
        const quint8 architectures = app.executableArchitectures();
        if (hiddenByArchitecture(ppc, architectures, kArchitecturePPC)) return false;
        if (hiddenByArchitecture(x86, architectures, kArchitectureIntel)) return false;
        if (hiddenByArchitecture(arm, architectures, kArchitectureARM)) return false;
        return true;
    }
};

} // namespace

// ---- Cached settings

void Velkora::recacheNSDefaultsCache()
{
    // Filled without the lock and moved in under it, so readers get the old set or the new one,
    // never a mixture, and do not wait while the settings are read. A changed setting shows in
    // cachedDefaults() after the next call.
    CachedDefaults cached;
    cached.allowErrorreports = defaultInt(QStringLiteral("AllowErrorreports")) != 0;
    // Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
    cached.unsupportedHandling = quint8(defaultInt(QStringLiteral("UnsupportedHandling")) & 0xff);
    cached.displayAppBadges = defaultInt(QStringLiteral("DisplayAppBadges")) != 0;
    cached.badge32Apps = defaultInt(QStringLiteral("Badge32Apps")) != 0;
    cached.badge64Apps = defaultInt(QStringLiteral("Badge64Apps")) != 0;
    cached.badgeARMApps = defaultInt(QStringLiteral("BadgeARMApps")) != 0;
    cached.badgeIntelApps = defaultInt(QStringLiteral("BadgeIntelApps")) != 0;
    cached.badgeMASApps = defaultInt(QStringLiteral("BadgeMASApps")) != 0;
    cached.badgeDiscontinuedApps = defaultInt(QStringLiteral("BadgeDiscontinuedApps")) != 0;
    cached.updatesToIgnore = updatesToIgnoreSetting();
    cached.hiddenOptionDisplayNotificationsForErrorEvents =
        defaultInt(QStringLiteral("HiddenOptionDisplayNotificationsForErrorEvents")) != 0;
    QMutexLocker lock(&m_cachedDefaultsMutex);
    m_cachedDefaults = std::move(cached);
}

QStringList Velkora::updatesToIgnoreSetting()
{
    QStringList lines;
    for (const QVariant &line : defaultArray(QStringLiteral("IgnoreUpdates"))) lines << line.toString();
    return lines;
}

Velkora::CachedDefaults Velkora::cachedDefaults() const
{
    QMutexLocker lock(&m_cachedDefaultsMutex);
    return m_cachedDefaults;
}

// ---- Lists

QStringList Velkora::keyPathsForValuesAffectingFilteredAppInfos() { return {QStringLiteral("allAppInfos")}; }

// Picks records by the cached setting and keeps the order of allAppInfos(). An unknown value gives
// an empty list, not the whole one.
Velkora::AppInfoList Velkora::filteredAppInfos() const
{
    const AppInfoList all = allAppInfos();
    switch (cachedDefaultsUnsupportedHandling()) {
    case 0:
        return all;
    // Records from the App Store stay only if their hasUpdate() is 3; other sources are not tested
    // further.
    case 1: {
        AppInfoList kept;
        for (const AppInfoPtr &app : all)
            if (app->updateInfoSource() != UpdateInfoSourceMacAppStore || app->hasUpdate() == 3) kept << app;
        return kept;
    }
    case 2: {
        AppInfoList kept;
        for (const AppInfoPtr &app : all)
            if (app->supportedForUpdating()) kept << app;
        return kept;
    }
    case 3: {
        const AdvancedFilter filter;
        AppInfoList kept;
        for (const AppInfoPtr &app : all)
            if (filter.passes(*app)) kept << app;
        return kept;
    }
    default:
        return {};
    }
}

// running may be null: the running state is then asked for this one record, while a caller with a
// list passes a snapshot shared by its records.
bool Velkora::isQuickUpdateSuggestion(const AppInfoPtr &app, AppQuitHelper::RunningSnapshot *running) const
{
    const quint8 kind = app->hasUpdate();
    if ((kind != 1 && kind != 3) || !app->supportedForUpdating() || !app->quickUpdateEnabled()) return false;
    const QString path = app->path();
    if (path.isEmpty() || app->couldBePaidUpgrade()) return false;
    if (!app->updateExplanation().isNull() || app->needsConfirmationAboutMultilingualUpdates()
        || app->needsConfirmationAboutLibreofficeUpdates())
        return false;
    if (isAppUpdatingOrQueued(app)) return false;
    // The disk and the running applications last, for the records left.
    if (!QFileInfo::exists(path)) return false;
    const bool quitsRunningApps = defaultInt(QStringLiteral("AutoQuitMultiUpdates")) > 0;
    if (quitsRunningApps) return true;
    return running ? !running->isRunning(*app) : !AppQuitHelper::isCurrentlyRunning(*app);
}

Velkora::AppInfoList Velkora::suggestedQuickUpdateAppInfos() const
{
    AppInfoList suggested;
    // One snapshot for the whole list, in place of a separate question about running applications
    // for each record.
    AppQuitHelper::RunningSnapshot running;
    for (const AppInfoPtr &app : filteredAppInfos())
        if (isQuickUpdateSuggestion(app, &running)) suggested << app;
    return suggested;
}

// ---- Sorting

namespace {

using SortDescriptor = Velkora::SortDescriptor;

// What a descriptor's key is: a text, a date or a number of the record (none:
// the descriptor compares the records itself, or knows no key).
enum class SortKind : quint8 { None, Text, Date, Number };

// One key of one record (a date as its milliseconds since the epoch; `valid`
// false for an invalid one).
struct SortKey {
    QString text;
    qint64 value = 0;
    bool valid = false;
    // Compares the unused fields as well; they keep their defaults, so they do not matter. Text is
    // compared exactly, more strictly than the collator does: a name changed from alpha to Alpha
    // counts as changed and is placed anew, though the two compare as equal when sorting.
    bool operator==(const SortKey &other) const
    {
        return value == other.value && valid == other.valid && text == other.text;
    }
};

// The descriptors of one sort, with their keys read once per record.
class SortKeys {
public:
    // Settles the kind of each descriptor once. A compare function wins over the key; a key that
    // is not named here gives None, and such a descriptor treats records as equal.
    explicit SortKeys(const QList<SortDescriptor> &descriptors) : m_descriptors(descriptors)
    {
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
        m_kinds.reserve(size_t(descriptors.size()));
        for (const SortDescriptor &d : descriptors) {
            SortKind kind = SortKind::None;
            if (d.compare) kind = SortKind::None;
            else if (d.key == QLatin1String("displayName") || d.key == QLatin1String("realBundleIdentifier")) kind = SortKind::Text;
            else if (d.key == QLatin1String("installedReleaseDate") || d.key == QLatin1String("newestReleaseDate")) kind = SortKind::Date;
            else if (d.key == QLatin1String("updateType")) kind = SortKind::Number;
            m_kinds.push_back(kind);
            m_comparesRecords = m_comparesRecords || bool(d.compare);
        }
    }

    qsizetype width() const { return m_descriptors.size(); }
    // Whether a descriptor compares the records itself.
    bool comparesRecords() const { return m_comparesRecords; }

    // The keys of `app` into keys[0 .. width()).
    void read(const AppInfo &app, SortKey *keys) const
    {
        // Writes to width() slots, which the caller must provide. A slot of kind None is left as
        // it was, so callers start with default keys.
        for (qsizetype i = 0; i < width(); ++i) {
            const SortDescriptor &d = m_descriptors.at(i);
            SortKey &key = keys[i];
            switch (m_kinds[size_t(i)]) {
            case SortKind::Text:
                key.text = d.key == QLatin1String("displayName") ? app.displayName() : app.realBundleIdentifier();
                break;
            case SortKind::Date: {
                const QDateTime date = d.key == QLatin1String("installedReleaseDate") ? app.installedReleaseDate()
                                                                                       : app.newestReleaseDate();
                // An invalid date is stored as value 0, the same as the epoch, so valid has to
                // tell the two apart.
                key.valid = date.isValid();
                key.value = key.valid ? date.toMSecsSinceEpoch() : 0;
                break;
            }
            case SortKind::Number: key.value = app.updateType(); break;
            case SortKind::None: break;
            }
        }
    }

    // <0, 0 or >0: `a` before, beside or after `b` by the descriptors alone.
    int compare(const AppInfo &a, const SortKey *aKeys, const AppInfo &b, const SortKey *bKeys) const
    {
        // The first descriptor that tells the records apart decides; later ones break ties.
        // Descending order flips the sign, which also moves invalid dates from the front to the
        // back.
        for (qsizetype i = 0; i < width(); ++i) {
            const SortDescriptor &d = m_descriptors.at(i);
            int result = d.compare ? d.compare(a, b) : compareKeys(m_kinds[size_t(i)], aKeys[i], bKeys[i]);
            if (!d.ascending) result = -result;
            if (result != 0) return result;
        }
        return 0;
    }

private:
    int compareKeys(SortKind kind, const SortKey &a, const SortKey &b) const
    {
        switch (kind) {
        case SortKind::Text: return m_collator.compare(a.text, b.text);
        case SortKind::Date:
            // An invalid date against a valid one gives 0 - 1 = -1 and so comes first; two invalid
            // ones are equal.
            if (!a.valid || !b.valid) return int(a.valid) - int(b.valid);
            [[fallthrough]];
        case SortKind::Number: return a.value < b.value ? -1 : (b.value < a.value ? 1 : 0);
        case SortKind::None: break;
        }
        return 0;
    }

    QList<SortDescriptor> m_descriptors;
    std::vector<SortKind> m_kinds;
    QCollator m_collator;
    bool m_comparesRecords = false;
};

// The records of `list` and their keys (width per record), sorted stably.
void sortWholeList(const SortKeys &sort, const Velkora::AppInfoList &list, std::vector<SortKey> &keys,
                   std::vector<qsizetype> &order)
{
    // Keys lie in one array in list order, width slots per record: with width 2, record 3 has
    // slots 6 and 7. Callers return before this for width 0.
    const qsizetype width = sort.width();
    const qsizetype count = list.size();
    keys.assign(size_t(count * width), SortKey());
    for (qsizetype r = 0; r < count; ++r) sort.read(*list.at(r), &keys[size_t(r * width)]);
    order.resize(size_t(count));
    for (qsizetype r = 0; r < count; ++r) order[size_t(r)] = r;
    // Sorts places in the list instead of records, and uses keys fetched beforehand, so a
    // comparison of keys calls no record getter. Stability makes equal records keep their list
    // order, which KeptSortOrder relies on.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return sort.compare(*list.at(a), &keys[size_t(a * width)], *list.at(b), &keys[size_t(b * width)]) < 0;
    });
}

} // namespace

Velkora::AppInfoList Velkora::sortWithSortDescriptors(const AppInfoList &list, const QList<SortDescriptor> &descriptors)
{
    if (descriptors.isEmpty()) return list;
    const SortKeys sort(descriptors);
    std::vector<SortKey> keys;
    std::vector<qsizetype> order;
    sortWholeList(sort, list, keys, order);
    AppInfoList sorted;
    sorted.reserve(list.size());
    for (const qsizetype r : order) sorted << list.at(r);
    return sorted;
}

// ---- A sort kept up to date

using AppInfoPtr = Velkora::AppInfoPtr;
using AppInfoList = Velkora::AppInfoList;

struct KeptSortOrder::State {
    explicit State(const QList<SortDescriptor> &descriptors) : sort(descriptors) {}
    SortKeys sort;
    bool isEmpty = true;            // nothing sorted yet
    // The three containers run in step: entry p of sorted has its keys from p * width on and its
    // list place in indexes[p]. They must be replaced together.
    AppInfoList sorted;             // the last order
    std::vector<SortKey> keys;      // their keys, width per record, in that order
    std::vector<qsizetype> indexes; // their places in the list they came from
};

KeptSortOrder::KeptSortOrder(const QList<SortDescriptor> &descriptors) : d(std::make_unique<State>(descriptors)) {}

KeptSortOrder::~KeptSortOrder() = default;

Velkora::AppInfoList KeptSortOrder::sorted(const AppInfoList &list) { return sorted(list, nullptr); }

// changed must name the records of the last order whose sort keys may have changed. For the others
// the stored keys are used without reading the record, so one left out stays at its old place. New
// records need not be named, since they are not in the last order.
Velkora::AppInfoList KeptSortOrder::sorted(const AppInfoList &list, const QSet<const AppInfo *> &changed)
{
    return sorted(list, &changed);
}

// Gives the order a whole sort would give but reuses the last one: records that still fit are
// kept, the others are sorted by themselves and merged in. It falls back to sortAll where the last
// order cannot be relied on or would save little.
Velkora::AppInfoList KeptSortOrder::sorted(const AppInfoList &list, const QSet<const AppInfo *> *changed)
{
    State &s = *d;
    if (s.sort.width() == 0) return list;
    const SortKeys &sort = s.sort;
    const qsizetype width = sort.width();
    const qsizetype count = list.size();

    const auto sortAll = [&] {
        std::vector<SortKey> keys;
        std::vector<qsizetype> order;
        sortWholeList(sort, list, keys, order);
        s.sorted.clear();
        s.sorted.reserve(count);
        s.keys.clear();
        s.keys.reserve(keys.size());
        s.indexes.assign(order.begin(), order.end());
        for (const qsizetype r : order) {
            s.sorted << list.at(r);
            for (qsizetype i = 0; i < width; ++i) s.keys.push_back(std::move(keys[size_t(r * width + i)]));
        }
        s.isEmpty = false;
        return s.sorted;
    };
    // A descriptor that compares records itself may not order them all one
    // way (versions of different kinds), so only the whole sort gives the
    // order the whole sort gives.
    if (s.isEmpty || sort.comparesRecords()) return sortAll();

    // Where each record of the list is now.
    QHash<const AppInfo *, qsizetype> indexOf;
    indexOf.reserve(count);
    for (qsizetype r = 0; r < count; ++r) indexOf.insert(list.at(r).get(), r);
    if (indexOf.size() != count) return sortAll();   // a record listed twice

    // The records of the last order still in the list with the same keys keep
    // their order among themselves, as long as the list keeps theirs.
    std::vector<qsizetype> earlierIndex(size_t(count), -1);
    std::vector<SortKey> now(static_cast<size_t>(width));
    std::vector<qsizetype> keptAt;   // places in the last order of the records kept
    keptAt.reserve(size_t(s.sorted.size()));
    for (qsizetype p = 0; p < s.sorted.size(); ++p) {
        const qsizetype r = indexOf.value(s.sorted.at(p).get(), -1);
        // The record has left the list, or it was matched already: the last order holds a record
        // twice if its list did.
        if (r < 0 || earlierIndex[size_t(r)] >= 0) continue;
        if (!changed || changed->contains(list.at(r).get())) {
            sort.read(*list.at(r), now.data());
            if (!std::equal(now.begin(), now.end(), s.keys.begin() + p * width)) continue;
        }
        // Indexed by the place in the new list and holding the place in the old one; -1 stays for
        // records that must be placed.
        earlierIndex[size_t(r)] = s.indexes[size_t(p)];
        keptAt.push_back(p);
    }
    // If these make up more than half of the list, it is sorted whole: of 10 records, 5 are merged
    // in, while 6 bring a whole sort.
    std::vector<qsizetype> added;   // the records to place, in the list's order
    qsizetype last = -1;
    for (qsizetype r = 0; r < count; ++r) {
        const qsizetype earlier = earlierIndex[size_t(r)];
        if (earlier < 0) {
            added.push_back(r);
            continue;
        }
        // Kept records must still stand in their old sequence, because equal keys are ordered by
        // list place. Old places 0, 2, 3 are fine after a removal; 0, 2, 1 show a move, after
        // which the kept order could be wrong for equal keys.
        if (earlier < last) return sortAll();   // the list moved records
        last = earlier;
    }
    // Most records to place: the whole sort is as quick.
    if (qsizetype(added.size()) * 2 > count) return sortAll();

    // The records to place, ordered as the whole sort orders them: by their
    // keys, and on equal keys by their places in the list.
    std::vector<SortKey> addedKeys(added.size() * size_t(width));
    for (size_t a = 0; a < added.size(); ++a) sort.read(*list.at(added[a]), &addedKeys[a * size_t(width)]);
    std::vector<size_t> addedOrder(added.size());
    for (size_t a = 0; a < added.size(); ++a) addedOrder[a] = a;
    std::stable_sort(addedOrder.begin(), addedOrder.end(), [&](size_t a, size_t b) {
        return sort.compare(*list.at(added[a]), &addedKeys[a * size_t(width)], *list.at(added[b]),
                            &addedKeys[b * size_t(width)])
               < 0;
    });

    // Each goes in after the kept records that the whole sort puts before it.
    AppInfoList sorted;
    sorted.reserve(count);
    std::vector<SortKey> keys;
    keys.reserve(size_t(count * width));
    std::vector<qsizetype> indexes;
    indexes.reserve(size_t(count));
    // Appends to the three containers together, which keeps them in step. from points into the old
    // keys or addedKeys, not into keys, which grows here.
    const auto take = [&](const AppInfoPtr &app, const SortKey *from, qsizetype index) {
        sorted << app;
        keys.insert(keys.end(), from, from + width);
        indexes.push_back(index);
    };
    // The place in the new list, from indexOf; s.indexes still holds the places in the old one.
    const auto keptIndex = [&](size_t k) { return indexOf.value(s.sorted.at(keptAt[k]).get()); };
    const auto keptKeys = [&](size_t k) { return &s.keys[size_t(keptAt[k] * width)]; };
    size_t next = 0;   // the first kept record not taken yet
    for (const size_t a : addedOrder) {
        const AppInfo &app = *list.at(added[a]);
        const SortKey *appKeys = &addedKeys[a * size_t(width)];
        const qsizetype appIndex = added[a];
        const auto before = [&](size_t k) {   // kept record k goes before this one
            // Equal keys fall back on list places, as in the stable sort: a kept record at place 4
            // goes before an added one at place 7, and after one at place 2.
            const int result = sort.compare(*s.sorted.at(keptAt[k]), keptKeys(k), app, appKeys);
            return result < 0 || (result == 0 && keptIndex(k) < appIndex);
        };
        // Binary search for the first kept record that goes after this one. It can start at next,
        // since the added records come in sorted order. With kept keys 10, 20, 30, 40 and 25 to
        // place, it tests 30, then 20, and ends at 2: 10 and 20 are taken, then 25. For 45 the
        // search goes on from 30.
        size_t low = next, high = keptAt.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (before(middle)) low = middle + 1;
            else high = middle;
        }
        for (; next < low; ++next) take(s.sorted.at(keptAt[next]), keptKeys(next), keptIndex(next));
        take(list.at(appIndex), appKeys, appIndex);
    }
    // With nothing to place, this loop does all the work: it leaves out removed records and gives
    // the others their new places.
    for (; next < keptAt.size(); ++next) take(s.sorted.at(keptAt[next]), keptKeys(next), keptIndex(next));

    // Replaced at the end, because take is fed the old records and keys from s until here.
    s.sorted = std::move(sorted);
    s.keys = std::move(keys);
    s.indexes = std::move(indexes);
    return s.sorted;
}
