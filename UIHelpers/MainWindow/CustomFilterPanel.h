// The custom-filter sheet of the Apps view: the advanced filter's conditions
// (each bound to its "AdvancedFilter..." setting), the preset menu, and the
// buttons that save and delete presets and end the sheet. The conditions, tags
// and kinds of software scroll where the screen is too small for them; the
// buttons stay below them. Its owner connects the signals to the filter actions.
#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QZBindableMenu;

class CustomFilterPanel : public QDialog {
    Q_OBJECT
public:
    explicit CustomFilterPanel(QWidget *parent = nullptr);

    // The preset menu (its items are the preset names once bound).
    QZBindableMenu *presetMenu() const { return m_presetMenu; }
    QPushButton *presetButton() const { return m_presetButton; }
    QPushButton *savePresetButton() const { return m_saveButton; }
    QPushButton *resetPresetButton() const { return m_resetButton; }
    QPushButton *doneButton() const { return m_doneButton; }
    // The title of the preset item chosen last; empty before.
    QString selectedPresetTitle() const { return m_selectedPreset; }
    void selectPresetTitle(const QString &title);

    // The two explanatory texts whose font follows the language (tags 1170, 1171).
    QLabel *conditionsNote() const { return m_conditionsNote; }
    QLabel *typesNote() const { return m_typesNote; }

    // The controls of the condition `name` ("Source", "Updatability", ...).
    QCheckBox *conditionSwitch(const QString &name) const;
    QComboBox *conditionChoice(const QString &name) const;
    // The hide box of a software type (1 to 28); none for the types that follow another.
    QCheckBox *typeSwitch(int type) const;
    QLineEdit *hiddenTagsField() const { return m_hiddenTags; }
    QLineEdit *filteredTagsField() const { return m_filteredTags; }

signals:
    void presetChosen();
    void savePresetClicked();
    void resetPresetClicked();
    void doneClicked();

protected:
    // Opens as large as its contents where the screen has room for them, else
    // as large as the room, the contents scrolling above the buttons.
    void showEvent(QShowEvent *event) override;

private:
    QScrollArea *m_contents;
    QZBindableMenu *m_presetMenu;
    QPushButton *m_presetButton;
    QPushButton *m_saveButton;
    QPushButton *m_resetButton;
    QPushButton *m_doneButton;
    QLabel *m_conditionsNote;
    QLabel *m_typesNote;
    QLineEdit *m_hiddenTags;
    QLineEdit *m_filteredTags;
    QString m_selectedPreset;
};
