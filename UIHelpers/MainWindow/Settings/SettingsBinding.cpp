/*
 * Keeps settings controls and stored values in step through one shared notifier. Binding a control
 * marks it with its key, shows the stored value and connects two paths: the user's change is
 * stored and then announced, and an announcement for that key, or one with an empty key, makes the
 * control read its value again. Showing runs with the control's signals blocked, so an
 * announcement cannot turn into another write.
 */
#include "UIHelpers/MainWindow/Settings/SettingsBinding.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVariant>

using namespace marlo;

namespace SettingsBinding {

namespace {

constexpr const char *kKeyProperty = "settingsKey";

void show(QWidget *control)
{
    const QString key = boundKey(control);
    if (key.isEmpty()) return;
    const QSignalBlocker quiet(control);
    if (auto *box = qobject_cast<QCheckBox *>(control)) {
        box->setChecked(defaultInt(key) != 0);
    } else if (auto *popUp = qobject_cast<QComboBox *>(control)) {
        const qint64 index = defaultInt(key);
        // An index without an item clears the choice instead of leaving the earlier one on show.
        popUp->setCurrentIndex(index >= 0 && index < popUp->count() ? int(index) : -1);
    } else if (auto *field = qobject_cast<QLineEdit *>(control)) {
        QStringList texts;
        for (const QVariant &item : defaultArray(key)) texts << item.toString();
        field->setText(texts.join(QStringLiteral(", ")));
    }
}

// Shows the setting again whenever another control or code changes settings.
void follow(QWidget *control, const QString &key)
{
    // Set before show(), which finds the key through this property and does nothing without it.
    control->setProperty(kKeyProperty, key);
    QPointer<QWidget> guarded(control);
    QObject::connect(Notifier::instance(), &Notifier::changed, control, [guarded, key](const QString &changed) {
        if (guarded && (changed.isEmpty() || changed == key)) show(guarded);
    });
    show(control);
}

} // namespace

Notifier *Notifier::instance()
{
    static Notifier *notifier = new Notifier;
    return notifier;
}

void bind(QCheckBox *control, const QString &key)
{
    if (!control) return;
    follow(control, key);
    // Connected while binding, so a slot the caller connects to the same signal afterwards runs
    // once the value is stored.
    QObject::connect(control, &QCheckBox::toggled, control, [key](bool on) {
        setDefaultInt(key, on ? 1 : 0);
        emit Notifier::instance()->changed(key);
    });
}

void bind(QComboBox *control, const QString &key)
{
    if (!control) return;
    follow(control, key);
    QObject::connect(control, &QComboBox::currentIndexChanged, control, [key](int index) {
        // An emptied pop-up reports -1, which must not replace the stored index.
        if (index < 0) return;
        setDefaultInt(key, index);
        emit Notifier::instance()->changed(key);
    });
}

void bindTextList(QLineEdit *control, const QString &key)
{
    if (!control) return;
    follow(control, key);
    QObject::connect(control, &QLineEdit::editingFinished, control, [control, key] {
        QVariantList texts;
        // "a,, b " is stored as "a" and "b"; the announcement then rewrites the field as "a, b".
        for (const QString &part : control->text().split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty()) texts << part.trimmed();
        setDefaultArray(key, texts);
        emit Notifier::instance()->changed(key);
    });
}

QString boundKey(const QWidget *control) { return control ? control->property(kKeyProperty).toString() : QString(); }

void settingsChanged() { emit Notifier::instance()->changed(QString()); }

void refresh(QWidget *root)
{
    if (!root) return;
    show(root);
    for (QWidget *child : root->findChildren<QWidget *>()) show(child);
}

} // namespace SettingsBinding
