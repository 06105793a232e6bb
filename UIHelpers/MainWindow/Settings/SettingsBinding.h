// Settings controls bound two ways to their key: each shows the stored value
// when bound, writes it when the user changes the control, and shows it again
// whenever a setting is announced as changed.
//
//   SettingsBinding::bind(checkBox, "AdvancedFilterSourceEnabled");  // 1 or 0
//   SettingsBinding::bind(popUp, "AdvancedFilterSourceType");        // the item index
//   SettingsBinding::bindTextList(field, "AdvancedFilterHiddenTags"); // "a, b" <-> ["a", "b"]
//   ... code that wrote settings itself:
//   SettingsBinding::settingsChanged();
//
// A control's own action (the side effect a change has) is connected as usual;
// it runs after the value was written.
#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace SettingsBinding {

// An integer setting: 1 when checked, 0 when not; checked for any value but 0.
void bind(QCheckBox *control, const QString &key);
// An integer setting holding the index of the chosen item; a stored index
// outside the items shows no item.
void bind(QComboBox *control, const QString &key);
// A list of texts shown separated by ", " and stored trimmed, empty parts left out.
void bindTextList(QLineEdit *control, const QString &key);

// The key a control is bound to; empty when none.
QString boundKey(const QWidget *control);

// Every bound control shows its setting again (code changed settings directly).
void settingsChanged();
// The same for the controls in one view tree.
void refresh(QWidget *root);

// Announces every change, through a bound control or settingsChanged().
class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier *instance();
signals:
    // The key written by a control; empty after settingsChanged().
    void changed(const QString &key);
};

} // namespace SettingsBinding
