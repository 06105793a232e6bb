// The lists the views show: the filtered list, the quick-update suggestions, the
// in-place sort, and the cached copies of settings read very often.
#include "Engine/Velkora.h"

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
        case 0: return has && !(architectures & ~mine & (kArchitectureIntel | kArchitecturePPC | kArchitectureARM));
        case 1: return has;
        case 2: return !has;
        default: return false;
        }
    }

    // true: the record stays.
    bool passes(const AppInfo &app) const
    {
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
    CachedDefaults cached;
    cached.allowErrorreports = defaultInt(QStringLiteral("AllowErrorreports")) != 0;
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

Velkora::AppInfoList Velkora::filteredAppInfos() const
{
    const AppInfoList all = allAppInfos();
    switch (cachedDefaultsUnsupportedHandling()) {
    case 0:
        return all;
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
    AppQuitHelper::RunningSnapshot running;
    for (const AppInfoPtr &app : filteredAppInfos())
        if (isQuickUpdateSuggestion(app, &running)) suggested << app;
    return suggested;
}

// ---- Sorting

Velkora::AppInfoList Velkora::sortWithSortDescriptors(const AppInfoList &list, const QList<SortDescriptor> &descriptors)
{
    if (descriptors.isEmpty()) return list;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    // What each descriptor's key is: a text, a date or a number of the record
    // (none: the descriptor compares the records itself, or knows no key).
    enum class Kind : quint8 { None, Text, Date, Number };
    const qsizetype width = descriptors.size();
    std::vector<Kind> kinds;
    kinds.reserve(size_t(width));
    for (const SortDescriptor &d : descriptors) {
        Kind kind = Kind::None;
        if (d.compare) kind = Kind::None;
        else if (d.key == QLatin1String("displayName") || d.key == QLatin1String("realBundleIdentifier")) kind = Kind::Text;
        else if (d.key == QLatin1String("installedReleaseDate") || d.key == QLatin1String("newestReleaseDate")) kind = Kind::Date;
        else if (d.key == QLatin1String("updateType")) kind = Kind::Number;
        kinds.push_back(kind);
    }

    // The keys of every record, computed once (a date as its milliseconds since
    // the epoch; `valid` false for an invalid one).
    struct Key {
        QString text;
        qint64 value = 0;
        bool valid = false;
    };
    const qsizetype count = list.size();
    std::vector<Key> keys(size_t(count * width));
    for (qsizetype r = 0; r < count; ++r) {
        const AppInfo &app = *list.at(r);
        for (qsizetype i = 0; i < width; ++i) {
            const SortDescriptor &d = descriptors.at(i);
            Key &key = keys[size_t(r * width + i)];
            switch (kinds[size_t(i)]) {
            case Kind::Text:
                key.text = d.key == QLatin1String("displayName") ? app.displayName() : app.realBundleIdentifier();
                break;
            case Kind::Date: {
                const QDateTime date = d.key == QLatin1String("installedReleaseDate") ? app.installedReleaseDate()
                                                                                       : app.newestReleaseDate();
                key.valid = date.isValid();
                if (key.valid) key.value = date.toMSecsSinceEpoch();
                break;
            }
            case Kind::Number: key.value = app.updateType(); break;
            case Kind::None: break;
            }
        }
    }
    const auto compareKeys = [&](Kind kind, const Key &a, const Key &b) -> int {
        switch (kind) {
        case Kind::Text: return collator.compare(a.text, b.text);
        case Kind::Date:
            if (!a.valid || !b.valid) return int(a.valid) - int(b.valid);
            [[fallthrough]];
        case Kind::Number: return a.value < b.value ? -1 : (b.value < a.value ? 1 : 0);
        case Kind::None: break;
        }
        return 0;
    };
    std::vector<qsizetype> order(static_cast<size_t>(count));
    for (qsizetype r = 0; r < count; ++r) order[size_t(r)] = r;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        for (qsizetype i = 0; i < width; ++i) {
            const SortDescriptor &d = descriptors.at(i);
            int result = d.compare ? d.compare(*list.at(a), *list.at(b))
                                   : compareKeys(kinds[size_t(i)], keys[size_t(a * width + i)], keys[size_t(b * width + i)]);
            if (!d.ascending) result = -result;
            if (result != 0) return result < 0;
        }
        return false;
    });
    AppInfoList sorted;
    sorted.reserve(count);
    for (const qsizetype r : order) sorted << list.at(r);
    return sorted;
}
