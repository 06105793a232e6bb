/*
 * Builds the custom-filter sheet and ties its controls to the settings, so no step collects their
 * values when the sheet ends. A table of conditions drives the first group, a loop over the
 * software type numbers the last; both name a control after its setting, and the lookup methods
 * find it again by that name. The preset menu stores the chosen title and reports it by a signal;
 * loading, saving and deleting are left to the receiver of the signals. The groups sit in a scroll
 * area that reports the size of its whole contents, which the show event uses to size the sheet.
 */
#include "UIHelpers/MainWindow/CustomFilterPanel.h"

#include "DataModel/InfoDictionary.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/MainWindow/Settings/SettingsBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// Start of the conditions' setting names; another prefix would cut the controls off from values
// already stored. typeName() spells the same prefix out in its own format, so the two have to
// change together.
const QString kPrefix = QStringLiteral("AdvancedFilter");

// The conditions and the choices of their "Type" setting, in index order.
struct Condition {
    // Middle part of both setting names: "Bit" gives AdvancedFilterBitEnabled and
    // AdvancedFilterBitType. It is also what conditionSwitch() and conditionChoice() expect, and
    // it is neither shown nor translated.
    const char *name;
    const char *title;
    // Untranslated texts. The position in the list is the index the pop-up works with: "hide
    // 64-bit apps" is index 1 of "Bit".
    QList<const char *> choices;
};

// Built on the first call and kept until the program ends, so the references handed out stay
// valid. Add a new choice at the end of its list: one put in between shifts those after it, and a
// stored index would then mean another choice.
const QList<Condition> &conditions()
{
    static const QList<Condition> list = {
        {"Source", "Source", {"hide App Store apps", "hide apps not from the App Store"}},
        {"Updatability", "Updating", {"hide apps Velkora cannot update", "hide apps Velkora can update"}},
        {"Discontinuation", "Discontinued", {"hide discontinued apps", "hide apps that are not discontinued"}},
        {"Signing", "Signature", {"hide unsigned apps", "hide apps that are not sandboxed", "hide signed apps", "hide sandboxed apps"}},
        {"Upgrade", "Paid upgrades", {"hide possible paid upgrades", "hide free updates"}},
        {"Bit", "32/64 bit", {"hide 32-bit apps", "hide 64-bit apps"}},
        {"PPC", "PowerPC", {"hide PowerPC-only apps", "hide apps with PowerPC code", "hide apps without PowerPC code"}},
        {"X86", "Intel", {"hide Intel-only apps", "hide apps with Intel code", "hide apps without Intel code"}},
        {"ARM", "Apple Silicon", {"hide Apple Silicon-only apps", "hide apps with Apple Silicon code", "hide apps without Apple Silicon code"}},
    };
    return list;
}

// Plug-in kinds that follow the Audio Unit switch have no box of their own.
bool followsAnotherType(int type) { return type == 7 || type == 15 || type == 16; }

QString switchName(const QString &condition) { return kPrefix + condition + QStringLiteral("Enabled"); }
QString choiceName(const QString &condition) { return kPrefix + condition + QStringLiteral("Type"); }
// typeName(3) is "AdvancedFilterHideType3". The number is part of the setting's name, so a type
// has to keep its number.
QString typeName(int type) { return makeString("AdvancedFilterHideType%i", type); }

// A scroll area that asks for its contents whole: their width, and the height
// their word-wrapped notes need at that width. (The toolkit's own asks for no
// more than a few dozen lines of text.)
class WholeContentsScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        // Null until setWidget() was called; the base class answers then.
        const QWidget *contents = widget();
        if (!contents) return QScrollArea::sizeHint();
        const QSize wanted = contents->sizeHint();
        // A word-wrapped label needs more height the narrower it gets, so the height is asked for
        // at the very width wanted. Contents without such a dependency give their plain hint.
        const int height = contents->hasHeightForWidth() ? contents->heightForWidth(wanted.width()) : wanted.height();
        // The frame takes room on both sides; with the NoFrame shape the constructor sets, this is
        // 0.
        const int frame = 2 * frameWidth();
        return {wanted.width() + frame, height + frame};
    }
};

} // namespace

// The widgets start without a parent and get one when their layouts are set on a widget or, for
// the contents, from the scroll area. The menu gets the panel as parent at once, since a button
// does not own the menu set on it.
CustomFilterPanel::CustomFilterPanel(QWidget *parent)
    : QDialog(parent), m_contents(new WholeContentsScrollArea), m_presetMenu(new QZBindableMenu(this)),
      m_presetButton(new QPushButton(localized(QStringLiteral("Presets")))),
      m_saveButton(new QPushButton(localized(QStringLiteral("Save Preset…")))),
      m_resetButton(new QPushButton(localized(QStringLiteral("Delete Presets…")))),
      m_doneButton(new QPushButton(localized(QStringLiteral("Done")))), m_conditionsNote(new QLabel), m_typesNote(new QLabel),
      m_hiddenTags(new QLineEdit), m_filteredTags(new QLineEdit)
{
    setObjectName(QStringLiteral("customFilterPanel"));
    setWindowTitle(localized(QStringLiteral("Custom Filter")));
    setModal(true);

    m_presetMenu->setObjectName(QStringLiteral("filterPresetPopupMenu"));
    m_presetButton->setObjectName(QStringLiteral("filterPresetPopupButton"));
    m_presetButton->setMenu(m_presetMenu);
    // The title is stored before the signal goes out, because the receiver reads it back through
    // selectedPresetTitle().
    connect(m_presetMenu, &QMenu::triggered, this, [this](QAction *item) {
        m_selectedPreset = QZBindableMenu::titleOf(item);
        emit presetChosen();
    });
    m_saveButton->setObjectName(QStringLiteral("savePresetButton"));
    m_resetButton->setObjectName(QStringLiteral("resetPresetButton"));
    m_doneButton->setObjectName(QStringLiteral("advancedFilterDoneButton"));
    // Return presses this button unless another push button of the sheet has the focus.
    m_doneButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &CustomFilterPanel::savePresetClicked);
    connect(m_resetButton, &QPushButton::clicked, this, &CustomFilterPanel::resetPresetClicked);
    connect(m_doneButton, &QPushButton::clicked, this, &CustomFilterPanel::doneClicked);

    // Conditions.
    m_conditionsNote->setText(localized(QStringLiteral("Hide applications by where they come from, how they are updated and what they run on:")));
    m_conditionsNote->setWordWrap(true);
    setTag(m_conditionsNote, 1170);
    auto *conditionsBox = new QGroupBox(localized(QStringLiteral("Conditions")));
    auto *grid = new QGridLayout(conditionsBox);
    grid->addWidget(m_conditionsNote, 0, 0, 1, 2);
    // Row 0 holds the note across both columns.
    int row = 1;
    for (const Condition &c : conditions()) {
        const QString name = QString::fromLatin1(c.name);
        auto *on = new QCheckBox(shownAsWritten(localized(QString::fromLatin1(c.title))));
        on->setObjectName(switchName(name));
        auto *choice = new QComboBox;
        choice->setObjectName(choiceName(name));
        // Filled before it is bound below: an index can be selected once its entry exists.
        for (const char *text : c.choices) choice->addItem(localized(QString::fromLatin1(text)));
        SettingsBinding::bind(on, switchName(name));
        SettingsBinding::bind(choice, choiceName(name));
        grid->addWidget(on, row, 0);
        grid->addWidget(choice, row, 1);
        ++row;
    }

    // Finder tags.
    auto *tagsBox = new QGroupBox(localized(QStringLiteral("Finder Tags")));
    auto *tagsForm = new QFormLayout(tagsBox);
    m_hiddenTags->setObjectName(QStringLiteral("AdvancedFilterHiddenTags"));
    m_filteredTags->setObjectName(QStringLiteral("AdvancedFilterFilteredTags"));
    m_hiddenTags->setPlaceholderText(localized(QStringLiteral("tags, separated by commas")));
    m_filteredTags->setPlaceholderText(localized(QStringLiteral("tags, separated by commas")));
    // The object name doubles as the setting's name, so it has to be set before the field is
    // bound.
    SettingsBinding::bindTextList(m_hiddenTags, m_hiddenTags->objectName());
    SettingsBinding::bindTextList(m_filteredTags, m_filteredTags->objectName());
    tagsForm->addRow(localized(QStringLiteral("Hide apps tagged:")), m_hiddenTags);
    tagsForm->addRow(localized(QStringLiteral("Show only apps tagged:")), m_filteredTags);

    // Kinds of software.
    m_typesNote->setText(localized(QStringLiteral("Hide these kinds of software:")));
    m_typesNote->setWordWrap(true);
    setTag(m_typesNote, 1171);
    auto *typesBox = new QGroupBox(localized(QStringLiteral("Kinds of Software")));
    auto *types = new QGridLayout(typesBox);
    types->addWidget(m_typesNote, 0, 0, 1, 3);
    int shown = 0;
    for (int type = 1; type <= kHighestSoftwareType; ++type) {
        if (followsAnotherType(type)) continue;
        auto *box = new QCheckBox(shownAsWritten(softwareTypeName(type)));
        box->setObjectName(typeName(type));
        SettingsBinding::bind(box, typeName(type));
        // The place comes from the boxes made so far, not from the type: type 8 follows the
        // skipped 7 with shown at 6, which gives row 1 + 6 / 3 = 3 and column 0. Counting by type
        // would leave holes in the grid.
        types->addWidget(box, 1 + shown / 3, shown % 3);
        ++shown;
    }

    auto *presets = new QHBoxLayout;
    presets->addWidget(m_presetButton);
    presets->addWidget(m_saveButton);
    presets->addWidget(m_resetButton);
    presets->addStretch();
    presets->addWidget(m_doneButton);

    auto *contents = new QWidget;
    auto *boxes = new QVBoxLayout(contents);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->addWidget(conditionsBox);
    boxes->addWidget(tagsBox);
    boxes->addWidget(typesBox);
    boxes->addStretch();
    // Inside, the notes always have the height their lines need at the width
    // they are given, also where the sheet is made smaller than its contents.
    m_contents->setObjectName(QStringLiteral("customFilterContents"));
    m_contents->setFrameShape(QFrame::NoFrame);
    m_contents->setWidgetResizable(true);
    m_contents->setWidget(contents);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_contents);
    layout->addLayout(presets);
}

void CustomFilterPanel::showEvent(QShowEvent *event)
{
    // Sized as it shows, since the notes' fonts change with the language. Left
    // to the toolkit, a window opens no taller than two thirds of the screen.
    QSize size = sizeHint();
    // Where the room is too low, the vertical scroll bar appears and takes width from the
    // contents. The sheet grows by that width, so the contents need not scroll sideways as well.
    if (size.height() > screenRoom(this).height()) size.rwidth() += m_contents->verticalScrollBar()->sizeHint().width();
    resize(size);
    fitToScreen(this);
    QDialog::showEvent(event);
}

// Stores the title without emitting presetChosen(), so it loads nothing.
void CustomFilterPanel::selectPresetTitle(const QString &title) { m_selectedPreset = title; }

// Searches the panel's children by object name; null for a name that is not in conditions().
QCheckBox *CustomFilterPanel::conditionSwitch(const QString &name) const
{
    return findChild<QCheckBox *>(switchName(name));
}

QComboBox *CustomFilterPanel::conditionChoice(const QString &name) const
{
    return findChild<QComboBox *>(choiceName(name));
}

// Null as well for a number below 1 or above kHighestSoftwareType, as the constructor's loop makes
// no box for it.
QCheckBox *CustomFilterPanel::typeSwitch(int type) const { return findChild<QCheckBox *>(typeName(type)); }
