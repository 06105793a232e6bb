/*
 * Copies all settings whose keys share one prefix into a named entry of a stored list, and puts
 * such an entry back later. Saving and resetting write the stored list first and then read the
 * names from it again, so the cached names and their signal follow what is stored. Loading changes
 * the filter settings alone and leaves the list and the cached names untouched.
 */
#include "Engine/FilterPresetManager.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"

using namespace marlo;

const QString FilterPresetManager::kFilterPresetsKey = QStringLiteral("FilterPresets");
const QString FilterPresetManager::kPresetNameKey = QStringLiteral("n");
const QString FilterPresetManager::kPresetValuesKey = QStringLiteral("v");
const QString FilterPresetManager::kFilterSettingsPrefix = QStringLiteral("AdvancedFilter");

FilterPresetManager *FilterPresetManager::sharedInstance()
{
    // Created once, under the lock of the static's initialisation; never released.
    static FilterPresetManager *instance = new FilterPresetManager();
    return instance;
}

FilterPresetManager::FilterPresetManager() { m_presetNames = _getPresetNames(); }

QStringList FilterPresetManager::_getPresetNames()
{
    QStringList names;
    // An entry without a name yields an empty string instead of being skipped, so the names keep
    // the positions of the stored entries.
    for (const QVariant &preset : defaultArray(kFilterPresetsKey)) names << preset.toMap().value(kPresetNameKey).toString();
    return names;
}

void FilterPresetManager::reloadPresetNames()
{
    m_presetNames = _getPresetNames();
    emit presetNamesChanged();
}

void FilterPresetManager::saveCurrentFilterPreset(const QString &name)
{
    QVariantMap values;
    if (userDefaults) {
        const QVariantMap all = userDefaults->dictionaryRepresentation();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (it.key().startsWith(kFilterSettingsPrefix)) values.insert(it.key(), it.value());
    }
    QVariantList presets = defaultArray(kFilterPresetsKey);
    presets.append(QVariantMap{{kPresetNameKey, name}, {kPresetValuesKey, values}});
    setDefaultArray(kFilterPresetsKey, presets);
    reloadPresetNames();
}

bool FilterPresetManager::loadFilterPreset(const QString &name)
{
    // Looked up first: an unknown name leaves the current filter as it is.
    QVariantMap values;
    bool found = false;
    for (const QVariant &preset : defaultArray(kFilterPresetsKey)) {
        const QVariantMap map = preset.toMap();
        if (map.value(kPresetNameKey).toString() != name) continue;
        values = map.value(kPresetValuesKey).toMap();
        found = true;
        // After two saves under "A" the list holds two entries "A", and the search ends at the
        // older one.
        break;
    }
    if (!found) {
        xq_log_level(3, "Error: could not load advanced filter settings preset named: %@", name);
        return false;
    }
    // Clearing comes before setting: a filter setting the user has but the preset lacks would
    // otherwise survive and mix two filters.
    if (userDefaults) {
        const QVariantMap own = userDefaults->persistentDomain();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            if (it.key().startsWith(kFilterSettingsPrefix)) removeDefault(it.key());
    }
    // The prefix is checked again here, so an entry that holds some other key cannot overwrite an
    // unrelated setting.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it.key().startsWith(kFilterSettingsPrefix)) setDefaultObject(it.key(), it.value());
    return true;
}

void FilterPresetManager::resetFilterPreset()
{
    setDefaultArray(kFilterPresetsKey, {});
    reloadPresetNames();
}
