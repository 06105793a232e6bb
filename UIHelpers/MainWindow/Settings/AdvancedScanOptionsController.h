// The sheet of the advanced scan schedule: the time of day, the days, what
// happens when a scheduled scan fails or is deferred (wait or retry, at most so
// many times), and whether scans missed while the computer was off are caught up
// (after a minimum gap in hours). The sheet only edits settings; the engine's
// scan timer reads them (Velkora::advancedScanTimingCalculation) and re-arms on
// "TimerSettingsChanged", which Done posts when something that moves the next
// scan was changed. Done also makes the advanced schedule the scan interval
// ("ScanInterval" 4). A days setting that names no day is refused.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

class AdvancedScanOptionsController : public QDialog {
    Q_OBJECT
public:
    explicit AdvancedScanOptionsController(QWidget *parent = nullptr);

    // Fills the sheet from the settings; the caller has opened it on the window.
    void startWindow(QWidget *parentWindow);

    // The actions.
    void advancedScanTimePickerchanged();
    void advancedScanDayPopupChanged();
    void skipScanModeClicked(QRadioButton *sender);
    void missedScanClicked(QRadioButton *sender);
    void doneButtonClicked();

    bool changed() const { return m_changed; }

    QTimeEdit *advancedScanTimePicker;
    QComboBox *advancedScanDaysPopup;
    QRadioButton *skipDailyScanRadioButton;
    QRadioButton *skip10MinutScanRadioButton;
    QLineEdit *maxRetriesTextField;
    QRadioButton *skipDailyScanMissedRadioButton;
    QRadioButton *catchUpSkippedRadioButton;
    QLineEdit *missedHoursTextField;
    QLabel *refusalLabel;

    // The items of the days pop-up, in the order of "AdvancedScanTimingDays".
    static QStringList dayTitles();
    // The integer value of a field's text as the settings store it ("12abc" 12, "abc" 0).
    static qint64 integerValue(const QString &text);

private:
    bool m_changed = false;
    bool m_filling = false;
    QPointer<QWidget> m_parentWindow;
};
