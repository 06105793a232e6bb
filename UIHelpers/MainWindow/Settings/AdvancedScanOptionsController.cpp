/*
 * Lets the user edit the advanced scan schedule in a dialog backed by the stored defaults.
 * startWindow loads the stored values into the controls; after that the time, the days and the two
 * radio choices are stored as soon as they change, while both number fields are read when Done is
 * pressed. The handlers record changes in m_changed. Done refuses a schedule without valid days,
 * switches the scan interval to the advanced schedule and posts a notification if m_changed is set
 * or the interval was different. Closing the dialog another way therefore keeps what was already
 * stored but posts nothing from here.
 */
#include "UIHelpers/MainWindow/Settings/AdvancedScanOptionsController.h"

#include "Engine/Velkora.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace marlo;

namespace {

const QString kStartTimeKey = QStringLiteral("AdvancedScanStartTime");
const QString kDaysKey = QStringLiteral("AdvancedScanTimingDays");
const QString kRetryKey = QStringLiteral("AdvancedScanTimingRetry");
const QString kMaxRetriesKey = QStringLiteral("AdvancedScanTimingRetryMaxRetries");
const QString kCatchupKey = QStringLiteral("AdvancedScanTimingCatchup");
const QString kGapKey = QStringLiteral("AdvancedScanTimingCatchupMinimumGap");
const QString kScanIntervalKey = QStringLiteral("ScanInterval");
// The value that Done stores under ScanInterval; finding a different one there counts as a change
// of the interval.
constexpr qint64 kAdvancedScheduleInterval = 4;

// Reads the time of day from a stored date and time, converted to local time; the date is ignored.
// Seconds are dropped to match the picker's "HH:mm", so 09:30:45 gives 09:30. A missing value or
// one of another type gives 12:00.
QTime storedStartTime()
{
    const QVariant stored = defaultObject(kStartTimeKey);
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid()) {
        const QTime time = stored.toDateTime().toLocalTime().time();
        return QTime(time.hour(), time.minute());
    }
    return QTime(12, 0);
}

} // namespace

// The position in this list is what gets stored as the days setting: 0 is every day, 1 work days,
// 3 Sunday and 9 Saturday. Reordering or inserting titles would change the meaning of settings
// already stored.
QStringList AdvancedScanOptionsController::dayTitles()
{
    QStringList titles;
    for (const char *title : {"Every Day", "Every Work Day (Mon-Fri)", "Every Weekend Day (Sat, Sun)", "Every Sunday", "Every Monday",
                              "Every Tuesday", "Every Wednesday", "Every Thursday", "Every Friday", "Every Saturday"})
        titles << localized(QString::fromLatin1(title));
    return titles;
}

// Reads a leading whole number and ignores what follows: "12 times" gives 12, " -3" gives -3. Text
// without a leading number gives 0, as does one too large for 64 bits.
qint64 AdvancedScanOptionsController::integerValue(const QString &text)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^\\s*([+-]?\\d+)")).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// The controls are created without a parent; they become children of the dialog or its group boxes
// once the layouts are installed, and are deleted with them.
AdvancedScanOptionsController::AdvancedScanOptionsController(QWidget *parent)
    : QDialog(parent)
    , advancedScanTimePicker(new QTimeEdit)
    , advancedScanDaysPopup(new QComboBox)
    , skipDailyScanRadioButton(new QRadioButton(localized(QStringLiteral("Wait for the next scheduled time"))))
    , skip10MinutScanRadioButton(new QRadioButton(localized(QStringLiteral("Retry every 10 minutes, at most this often:"))))
    , maxRetriesTextField(new QLineEdit)
    , skipDailyScanMissedRadioButton(new QRadioButton(localized(QStringLiteral("Skip missed scans"))))
    , catchUpSkippedRadioButton(new QRadioButton(localized(QStringLiteral("Catch up missed scans after at least this many hours:"))))
    , missedHoursTextField(new QLineEdit)
    , refusalLabel(new QLabel)
{
    setObjectName(QStringLiteral("AdvancedScanOptionsController"));
    setWindowTitle(localized(QStringLiteral("Advanced Scan Schedule")));
    setWindowModality(Qt::WindowModal);
    advancedScanTimePicker->setObjectName(QStringLiteral("advancedScanTimePicker"));
    advancedScanTimePicker->setDisplayFormat(QStringLiteral("HH:mm"));
    advancedScanDaysPopup->setObjectName(QStringLiteral("advancedScanDaysPopup"));
    advancedScanDaysPopup->addItems(dayTitles());
    skipDailyScanRadioButton->setObjectName(QStringLiteral("skipDailyScanRadioButton"));
    skip10MinutScanRadioButton->setObjectName(QStringLiteral("skip10MinutScanRadioButton"));
    maxRetriesTextField->setObjectName(QStringLiteral("maxRetriesTextField"));
    skipDailyScanMissedRadioButton->setObjectName(QStringLiteral("skipDailyScanMissedRadioButton"));
    catchUpSkippedRadioButton->setObjectName(QStringLiteral("catchUpSkippedRadioButton"));
    missedHoursTextField->setObjectName(QStringLiteral("missedHoursTextField"));
    refusalLabel->setObjectName(QStringLiteral("scheduleRefusalLabel"));
    refusalLabel->setStyleSheet(QStringLiteral("color: rgb(255, 59, 48);"));
    refusalLabel->hide();
    for (QLineEdit *field : {maxRetriesTextField, missedHoursTextField}) field->setMaximumWidth(60);

    // Radio buttons of the two choices are exclusive among themselves only.
    for (auto pair : {std::pair{skipDailyScanRadioButton, skip10MinutScanRadioButton},
                      std::pair{skipDailyScanMissedRadioButton, catchUpSkippedRadioButton}}) {
        auto *group = new QButtonGroup(this);
        group->addButton(pair.first);
        group->addButton(pair.second);
    }

    auto *when = new QFormLayout;
    when->addRow(localized(QStringLiteral("Scan at:")), advancedScanTimePicker);
    when->addRow(localized(QStringLiteral("On:")), advancedScanDaysPopup);

    auto *failed = new QGroupBox(localized(QStringLiteral("When a scheduled scan fails or is deferred")));
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->addWidget(skipDailyScanRadioButton);
    auto *retryRow = new QHBoxLayout;
    retryRow->addWidget(skip10MinutScanRadioButton);
    retryRow->addWidget(maxRetriesTextField);
    retryRow->addStretch(1);
    failedLayout->addLayout(retryRow);

    auto *missed = new QGroupBox(localized(QStringLiteral("When the Mac was off at the scheduled time")));
    auto *missedLayout = new QVBoxLayout(missed);
    missedLayout->addWidget(skipDailyScanMissedRadioButton);
    auto *catchRow = new QHBoxLayout;
    catchRow->addWidget(catchUpSkippedRadioButton);
    catchRow->addWidget(missedHoursTextField);
    catchRow->addStretch(1);
    missedLayout->addLayout(catchRow);

    auto *done = new QPushButton(localized(QStringLiteral("Done")));
    done->setObjectName(QStringLiteral("doneButton"));
    // As the default button, Done also answers the Return key.
    done->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refusalLabel, 1);
    buttons->addWidget(done);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(when);
    layout->addWidget(failed);
    layout->addWidget(missed);
    layout->addLayout(buttons);

    // timeChanged fires for setTime as well, so its handler needs the m_filling check. The
    // activated and clicked signals below come from user actions only, so filling the controls
    // does not trigger them.
    connect(advancedScanTimePicker, &QTimeEdit::timeChanged, this, [this] { advancedScanTimePickerchanged(); });
    connect(advancedScanDaysPopup, &QComboBox::activated, this, [this] { advancedScanDayPopupChanged(); });
    for (QRadioButton *button : {skipDailyScanRadioButton, skip10MinutScanRadioButton})
        connect(button, &QRadioButton::clicked, this, [this, button] { skipScanModeClicked(button); });
    for (QRadioButton *button : {skipDailyScanMissedRadioButton, catchUpSkippedRadioButton})
        connect(button, &QRadioButton::clicked, this, [this, button] { missedScanClicked(button); });
    connect(done, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
}

// Loads the stored settings into the controls and resets the change tracking. It must run before
// the dialog is used, and it does not show the dialog itself.
void AdvancedScanOptionsController::startWindow(QWidget *parentWindow)
{
    XQ_ASSERT_MAIN_THREAD();
    m_parentWindow = parentWindow;
    // Keeps the time picker's signal from being taken for an edit while the controls are filled.
    m_filling = true;
    advancedScanTimePicker->setTime(storedStartTime());
    advancedScanDaysPopup->setCurrentIndex(int(defaultInt(kDaysKey)));   // an index outside the items shows none
    // Only a stored 1 selects retrying; any other value falls back to waiting for the next
    // scheduled time. The catch-up setting below is read the same way.
    const bool retry = defaultInt(kRetryKey) == 1;
    skipDailyScanRadioButton->setChecked(!retry);
    skip10MinutScanRadioButton->setChecked(retry);
    maxRetriesTextField->setText(makeString("%ld", long(defaultInt(kMaxRetriesKey))));
    // Each number field can be edited only while the radio button it belongs to is chosen.
    maxRetriesTextField->setEnabled(retry);
    const bool catchup = defaultInt(kCatchupKey) == 1;
    skipDailyScanMissedRadioButton->setChecked(!catchup);
    catchUpSkippedRadioButton->setChecked(catchup);
    missedHoursTextField->setText(makeString("%ld", long(defaultInt(kGapKey))));
    missedHoursTextField->setEnabled(catchup);
    refusalLabel->hide();
    m_filling = false;
    m_changed = false;
}

void AdvancedScanOptionsController::advancedScanTimePickerchanged()
{
    if (m_filling) return;
    const QTime time = advancedScanTimePicker->time();
    // Compared without seconds, so a stored 09:30:45 shown as 09:30 is not rewritten when the
    // picker returns to that time.
    if (time == storedStartTime()) return;
    // Today's date is merely a carrier, since storedStartTime reads back the time alone.
    setDefaultObject(kStartTimeKey, QDateTime(Platform::Clock::now().toLocalTime().date(), QTime(time.hour(), time.minute())));
    m_changed = true;
}

void AdvancedScanOptionsController::advancedScanDayPopupChanged()
{
    const int index = advancedScanDaysPopup->currentIndex();
    // Choosing the entry that is already stored counts as no change. A negative index means that
    // no entry is selected.
    if (index < 0 || index == defaultInt(kDaysKey)) return;
    setDefaultInt(kDaysKey, index);
    refusalLabel->hide();
    m_changed = true;
}

// Sets both buttons and the field from the clicked button, then stores the mode if it differs. A
// click on the active choice therefore leaves m_changed alone.
void AdvancedScanOptionsController::skipScanModeClicked(QRadioButton *sender)
{
    const bool retry = sender == skip10MinutScanRadioButton;
    skip10MinutScanRadioButton->setChecked(retry);
    skipDailyScanRadioButton->setChecked(!retry);
    maxRetriesTextField->setEnabled(retry);
    if (defaultInt(kRetryKey) == (retry ? 1 : 0)) return;
    setDefaultInt(kRetryKey, retry ? 1 : 0);
    m_changed = true;
}

void AdvancedScanOptionsController::missedScanClicked(QRadioButton *sender)
{
    const bool catchup = sender == catchUpSkippedRadioButton;
    catchUpSkippedRadioButton->setChecked(catchup);
    skipDailyScanMissedRadioButton->setChecked(!catchup);
    missedHoursTextField->setEnabled(catchup);
    // The setting is written only if it differs, for example when 0 is stored and catching up is
    // clicked.
    if (defaultInt(kCatchupKey) != (catchup ? 1 : 0)) setDefaultInt(kCatchupKey, catchup ? 1 : 0);
    // Every click counts as a change here.
    m_changed = true;
}

void AdvancedScanOptionsController::doneButtonClicked()
{
    XQ_ASSERT_MAIN_THREAD();
    // A schedule without a day is no schedule: the sheet stays open.
    const qint64 days = defaultInt(kDaysKey);
    // Both the shown entry and the stored number must be valid. With ten titles that means 0 to 9;
    // a stored 12 shows no entry and is refused until the user picks one.
    if (advancedScanDaysPopup->currentIndex() < 0 || days < 0 || days >= advancedScanDaysPopup->count()) {
        refusalLabel->setText(localized(QStringLiteral("Please choose the days on which to scan.")));
        refusalLabel->show();
        return;
    }
    // The number fields have no handlers of their own, so their text reaches the settings here,
    // after the days were accepted. Text without a number is stored as 0.
    setDefaultInt(kMaxRetriesKey, integerValue(maxRetriesTextField->text()));
    setDefaultInt(kGapKey, integerValue(missedHoursTextField->text()));
    if (focusWidget()) focusWidget()->clearFocus();
    accept();
    hide();
    // The engine reads the interval when the notification arrives: it is stored first.
    const bool intervalChanges = defaultInt(kScanIntervalKey) != kAdvancedScheduleInterval;
    // The comparison above has to come first; after this line the stored interval equals the
    // advanced one and a switch could no longer be detected.
    setDefaultInt(kScanIntervalKey, kAdvancedScheduleInterval);
    if (m_changed || intervalChanges) Platform::NotificationCenter::defaultCenter()->post(TimerSettingsChangedNotification, nullptr);
}
