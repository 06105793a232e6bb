// Named sets of the advanced filter settings (every setting whose key begins
// with "AdvancedFilter"), kept in the setting "FilterPresets": a list of
// dictionaries {"n": name, "v": {setting key: value}}, in the order saved. Names
// need not be unique; loading takes the first preset of the name.
//
// After a load the caller refreshes the engine's cached settings and its lists.
// Main thread.
#pragma once

#include <QObject>
#include <QStringList>

class FilterPresetManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList presetNames READ presetNames NOTIFY presetNamesChanged)
public:
    static const QString kFilterPresetsKey;     // "FilterPresets"
    static const QString kPresetNameKey;        // "n"
    static const QString kPresetValuesKey;      // "v"
    static const QString kFilterSettingsPrefix; // "AdvancedFilter"

    // The process's manager, created on first use.
    static FilterPresetManager *sharedInstance();
    FilterPresetManager();

    // The names of the presets in order (the preset menu shows them);
    // presetNamesChanged tells when they change.
    QStringList presetNames() const { return m_presetNames; }

    // Appends a preset of the name with the advanced filter settings as the
    // program sees them (the user's values and the registered defaults).
    void saveCurrentFilterPreset(const QString &name);
    // Restores the first preset of the name: the user's advanced filter settings
    // are removed (the registered defaults apply again) and the preset's are set.
    // A name without preset changes nothing and answers NO.
    bool loadFilterPreset(const QString &name);
    // Forgets every preset.
    void resetFilterPreset();

    // The names of the stored presets, in order.
    static QStringList _getPresetNames();

signals:
    void presetNamesChanged();

private:
    void reloadPresetNames();
    QStringList m_presetNames;
};
