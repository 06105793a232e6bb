/*
 * Builds the five settings tabs with their sheets and reacts to what the user changes there. Most
 * controls are bound to their key first and get their side effect connected second, so the
 * handlers read the new value from the settings; a handler that refuses a choice stores the old
 * value and calls settingsChanged() to put the control back. Slow work, such as folder sizes and
 * font families, runs in the background and returns to the main thread through a QPointer. Effects
 * outside the view leave as signals or notifications. Texts that depend on state are filled by
 * tabWillBeSelected(), not by the constructor.
 */
#include "UIHelpers/MainWindow/Settings/SettingsView.h"

#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Installation/BackupHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/ValueTransformers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "UIHelpers/MainWindow/Settings/AdvancedScanOptionsController.h"
#include "UIHelpers/MainWindow/Settings/HelperFDAPanelController.h"
#include "UIHelpers/MainWindow/Settings/HelperToolBox.h"
#include "UIHelpers/MainWindow/Settings/IgnoreUpdatePanelHelper.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/MainWindow/Settings/SettingsBinding.h"
#include "UIHelpers/Blocks/TextViewHelper.h"
#include "Marlolib/Mac/VisibilityManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace marlo;

namespace {

const QString kAutoUpdateEnabledKey = QStringLiteral("AutoUpdateEnabled");
const QString kKeepOldBackupsKey = QStringLiteral("KeepOldBackups");
const QString kDisplayNewestReleaseDateKey = QStringLiteral("DisplayNewestReleaseDate");
const QString kDisplayCurrentReleaseDateKey = QStringLiteral("DisplayCurrentReleaseDate");
const QString kDisplayTrackingOptionsKey = QStringLiteral("DisplayTrackingOptions");
const QString kLastCheckKey = QStringLiteral("SULastCheckTime");
// These two tags tell displayColumnOptionsChanged() which of the two conflicting boxes was
// clicked. The third column box has tag 0 and matches neither.
constexpr int kReleaseDateTag = 788;
constexpr int kTrackingOptionsTag = 32984;
// The limit itself is not shown, only sizes above it. Just above it the text reads "[0.01 GB]";
// much smaller folders would round to "[0.00 GB]".
constexpr quint64 kSmallestShownBackupSize = 10485760;   // 10 MiB

QCheckBox *boundCheckBox(const char *name, const QString &title, const QString &key)
{
    auto *box = new QCheckBox(shownAsWritten(title));
    box->setObjectName(QString::fromUtf8(name));
    // Bound before the box is returned, so whatever the caller connects runs after the value was
    // stored. The box has no parent yet; the layout it is put into gives it one.
    SettingsBinding::bind(box, key);
    return box;
}

QString expandedSetting(const QString &key) { return Platform::expandTilde(defaultString(key)); }

QComboBox *boundComboBox(const QString &name, const QStringList &titles, const QString &key)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    // The items have to be in place before the binding: it shows the stored index at once, and an
    // index beyond the items would leave the pop-up empty. Titles are localised here, so callers
    // pass them untranslated.
    for (const QString &title : titles) box->addItem(localized(title));
    SettingsBinding::bind(box, key);
    return box;
}

// The explanations under the boxes: the view's font a size smaller.
QFont explanationFont(QFont font)
{
    // A font has either a pixel size or a point size; the one that is not in use reads -1, so the
    // size has to be lowered in the unit the font was set in.
    if (font.pixelSize() > 0) font.setPixelSize(font.pixelSize() - 1);
    else font.setPointSizeF(font.pointSizeF() - 1);
    return font;
}

QColor colorSetting(const QString &key)
{
    static const KeyedColorUnarchiveFromData transformer;
    // A value that does not turn into a colour comes back as an invalid QColor. Callers have to
    // check isValid() before they draw with it.
    return transformer.transformedValue(defaultObject(key)).value<QColor>();
}

// The font of the localisations' adjustments: the system font in that size.
QFont systemFontOfSize(int pixels)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    return font;
}

} // namespace

SettingsView::SettingsView(Velkora *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_tabs(new QTabWidget(this))
    , m_helperToolBox(new HelperToolBox)
    , m_ignoreUpdatePanelHelper(new IgnoreUpdatePanelHelper(engine))
{
    setObjectName(QStringLiteral("settingsView"));
    m_tabs->setObjectName(QStringLiteral("settingsTabView"));

    // The order of these calls fixes the tab indexes 0 to 4. tabWillBeSelected() and
    // adjustFontsForLocalization() go by these numbers, so a tab inserted or moved here needs the
    // same change there.
    m_tabs->addTab(makeGeneralTab(), localized(QStringLiteral("General")));
    m_tabs->addTab(makeScanningTab(), localized(QStringLiteral("Scanning")));
    m_tabs->addTab(makeUpdatingTab(), localized(QStringLiteral("Updating")));
    m_tabs->addTab(makeIgnoringTab(), localized(QStringLiteral("Ignores")));
    m_tabs->addTab(makeAppearanceTab(), localized(QStringLiteral("Appearance")));
    // On a screen too small for the tabs, they scroll.
    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("settingsScrollView"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setWidget(m_tabs);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroller);
    // Connected after the tabs are added, because adding the first one already changes the current
    // index. The constructor therefore does not run tabWillBeSelected(), and the last-check line,
    // the counts and the font lists are empty until a tab is selected or the method is called.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { tabWillBeSelected(index); });
    // Needs the labels that the General and Appearance tabs create, so it comes after both.
    buildInformationTexts();
}

SettingsView::~SettingsView()
{
    // The observer's callback holds a plain pointer to this view, so it must not outlive it.
    if (m_visibilityObserver) Platform::NotificationCenter::defaultCenter()->removeObserver(m_visibilityObserver);
}

void SettingsView::tabWillBeSelected(int index)
{
    // Brings the tab with this index up to date each time it is shown, since backups, ignore
    // entries and application counts can change while another tab is open. An index without a case
    // does nothing. It is also called for the current tab after a check for a new Velkora.
    XQ_ASSERT_MAIN_THREAD();
    switch (index) {
    case 0: {
        const QVariant last = defaultObject(kLastCheckKey);
        // The line stays empty when no check was stored or the stored value is not a valid date
        // and time.
        m_lastUpdateCheck->setText(last.typeId() == QMetaType::QDateTime && last.toDateTime().isValid()
                                       ? makeLocalizedString("Last Check: %@", shortDateAndTimeString(last.toDateTime()))
                                       : QString());
        break;
    }
    case 1:
        adjustFontsForLocalization(1);
        refreshFolderLists();
        break;
    case 2:
        updateAutoUpdateAndQuickUpdateLabels();
        updateBackupSizes();
        adjustFontsForLocalization(2);
        break;
    case 3:
        adjustFontsForLocalization(3);
        m_ignoreUpdatePanelHelper->refresh();
        // The ignored applications are one of the three folder lists, and refreshFolderLists()
        // refills them all.
        refreshFolderLists();
        break;
    case 4:
        buildFontList();
        break;
    default:
        break;
    }
}

// ---- General

QWidget *SettingsView::makeGeneralTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsGeneralTab"));
    m_lastUpdateCheck = new QLabel;
    m_lastUpdateCheck->setObjectName(QStringLiteral("lastUpdateCheckField"));
    auto *checkNow = new QPushButton(localized(QStringLiteral("Check for Updates of Velkora Now")));
    checkNow->setObjectName(QStringLiteral("checkForUpdatesOfVelkoraButton"));
    connect(checkNow, &QPushButton::clicked, this, [this] { checkForUpdatesOfVelkoraItself(); });

    // Where the program shows itself: the choice of the welcome wizard, applied
    // through the visibility manager once one is given.
    m_visibility = new QComboBox;
    m_visibility->setObjectName(QStringLiteral("visibilityPopupButton"));
    // The index is handed to the visibility manager as the setting, so the order carries meaning:
    // 0 neither, 1 Dock, 2 menu bar, 3 both. showVisibility() relies on 2 being the menu bar
    // alone.
    m_visibility->addItems({localized(QStringLiteral("Neither in the Dock nor in the menu bar")),
                            localized(QStringLiteral("In the Dock")), localized(QStringLiteral("In the menu bar")),
                            localized(QStringLiteral("In the Dock and the menu bar"))});
    // Enabled by showVisibility() once there is a manager to receive the choice.
    m_visibility->setEnabled(false);
    // activated comes from the user's choice and not from setCurrentIndex(), so showing the
    // manager's setting does not send it back to the manager.
    connect(m_visibility, &QComboBox::activated, this, [this](int index) {
        if (m_visibilityManager) m_visibilityManager->setVisibilitySetting(quint8(index));
    });
    m_visibilityOption = new QCheckBox(localized(QStringLiteral("Also in the Dock while a window is open")));
    m_visibilityOption->setObjectName(QStringLiteral("visibilityOptionCheckBox"));
    m_visibilityOption->setEnabled(false);
    connect(m_visibilityOption, &QCheckBox::clicked, this, [this](bool on) {
        if (m_visibilityManager) m_visibilityManager->setVisibilityOption(on ? 1 : 0);
    });

    QCheckBox *badge = boundCheckBox("badgeMenuAndDockIconsCheckBox", localized(QStringLiteral("Show the number of updates on the menu-bar and Dock icons")),
                                     QStringLiteral("BadgeMenuAndDockIcons"));
    // clicked follows toggled, through which the binding stores the value, so the notification
    // goes out when the new value can already be read.
    connect(badge, &QCheckBox::clicked, this, [this] { checkboxShowBadgesClicked(); });

    auto *iconStyle = new QComboBox;
    iconStyle->setObjectName(QStringLiteral("dockIconStylePopupButton"));
    iconStyle->addItems({localized(QStringLiteral("Round")), localized(QStringLiteral("Standard"))});
    // Each choice shows its icon.
    iconStyle->setItemIcon(0, QPixmap::fromImage(imageNamed(QStringLiteral("AppIconRound"))));
    iconStyle->setItemIcon(1, QPixmap::fromImage(imageNamed(QStringLiteral("AppIcon"))));
    // The icons and titles are added first because binding selects the stored index at once.
    SettingsBinding::bind(iconStyle, QStringLiteral("DockIconStyle"));
    connect(iconStyle, &QComboBox::activated, this, &SettingsView::iconStyleChanged);

    // What the program sends, each box with its explanation (their links reach
    // the controller of the lists).
    m_versionSending = new QCheckBox(localized(QStringLiteral("Share the version numbers of my apps (required)")));
    m_versionSending->setObjectName(QStringLiteral("versionSendingCheckBox"));
    // This box is bound to no setting. It is always put back to checked, and a click only leads to
    // the question in disableVersionSending().
    m_versionSending->setChecked(true);
    connect(m_versionSending, &QCheckBox::clicked, this, [this] { disableVersionSending(); });
    QCheckBox *errorReports = boundCheckBox("allowErrorReportsCheckBox", localized(QStringLiteral("Send reports about unexpected failures")),
                                            QStringLiteral("AllowErrorreports"));
    connect(errorReports, &QCheckBox::clicked, this, &SettingsView::privacyOptionsChanged);
    m_infoUploadAppVersionTextView = makeInfoText("infoUploadAppVersionTextView");
    m_noteUploadAppVersionTextView = makeInfoText("noteUploadAppVersionTextView");
    m_infoSendFailureRepoTextView = makeInfoText("infoSendFailureRepoTextView");

    auto *layout = new QVBoxLayout(page);
    auto *selfUpdate = new QHBoxLayout;
    selfUpdate->addWidget(m_lastUpdateCheck, 1);
    selfUpdate->addWidget(checkNow);
    layout->addLayout(selfUpdate);
    auto *form = new QFormLayout;
    form->addRow(localized(QStringLiteral("Show Velkora:")), m_visibility);
    form->addRow(QString(), m_visibilityOption);
    form->addRow(localized(QStringLiteral("Icon style:")), iconStyle);
    form->addRow(QString(), badge);
    layout->addLayout(form);
    layout->addSpacing(8);
    layout->addWidget(m_versionSending);
    layout->addWidget(m_infoUploadAppVersionTextView);
    layout->addWidget(m_noteUploadAppVersionTextView);
    layout->addSpacing(8);
    layout->addWidget(errorReports);
    layout->addWidget(m_infoSendFailureRepoTextView);
    layout->addSpacing(8);
    auto *notifications = new QPushButton(localized(QStringLiteral("Notification Settings…")));
    notifications->setObjectName(QStringLiteral("notificationSettingsButton"));
    connect(notifications, &QPushButton::clicked, this, [this] { notificationSettingsClicked(); });
    layout->addWidget(notifications, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // The sheet is built together with the tab, so it exists before its button can open it or its
    // fonts are adjusted.
    makeNotificationSettingsPanel();
    return page;
}

QLabel *SettingsView::makeInfoText(const char *name)
{
    auto *text = new QLabel;
    text->setObjectName(QString::fromUtf8(name));
    text->setWordWrap(true);
    text->setFont(explanationFont(font()));
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links are not opened by the label. Their token goes to the folder list controller, and
    // without a controller a click on a link has no effect.
    text->setOpenExternalLinks(false);
    // Under its box, in line with the box's title.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    text->setContentsMargins(indent, 0, 0, 0);
    connect(text, &QLabel::linkActivated, this, [this](const QString &token) {
        if (m_folderListController) m_folderListController->textViewClickedOnLink(token);
    });
    return text;
}

void SettingsView::buildInformationTexts()
{
    // Each row gives a label, its text, the words in it that become the link and the token the
    // link reports. Text and link words are looked up as separate translations, while the token is
    // the same in every language.
    const struct {
        QLabel *view;
        const char *text;
        const char *linkPart;
        const char *token;
    } texts[] = {
        {m_infoSendFailureRepoTextView,
         "Info: allows sending anonymous reports about unexpected failures once\n per day so that we can improve Velkora. Your usage "
         "is not tracked\n and no personal data is transmitted. See our privacy-policy.",
         "privacy-policy", "LinkTokenPrivacyPolicy"},
        {m_infoUploadAppVersionTextView,
         "Info: allows sending anonymized information about the version-numbers\n of the apps in your scanned folders to our "
         "version-number database. Your\n usage is not tracked and no personal data is sent. See our privacy-policy.",
         "privacy-policy", "LinkTokenPrivacyPolicy"},
        {m_noteUploadAppVersionTextView,
         "Note: if you have apps that are made by yourself or internal to your\n company, there are many ways to avoid having their "
         "information sent to \n our database. They are discussed in detail in the respective FAQ entry.",
         "FAQ entry", "LinkTokenFAQInternal"},
        {m_infoAlternativeBranchTrackingTextView,
         "Info: this option is only available for a few apps with multiple supported versions. If the\noption is disabled, then "
         "the tracking options can still be set from the App-Info window.",
         "few apps", "LinkTokenAlternativeBranchApps"},
    };
    for (const auto &t : texts) {
        // The last two take their look from the version-number text.
        const QWidget *look = t.view == m_infoSendFailureRepoTextView ? t.view : m_infoUploadAppVersionTextView;
        // Shown with their own line breaks.
        const QString text = localized(QString::fromUtf8(t.text));
        TextViewHelper::getAttributedStringForText(text, localized(QString::fromUtf8(t.linkPart)), QString::fromUtf8(t.token),
                                                   look, Qt::AlignLeft)
            .setOn(t.view);
        // The accessible name is set to the plain localised text, without the formatting the label
        // received.
        t.view->setAccessibleName(text);
    }
}

QLabel *SettingsView::informationText(const QString &name) const
{
    // Finds a label by its object name. The result is null for an unknown name and for a label
    // that has not been made.
    for (QLabel *view : {m_infoSendFailureRepoTextView, m_infoUploadAppVersionTextView, m_noteUploadAppVersionTextView,
                         m_infoAlternativeBranchTrackingTextView})
        if (view && view->objectName() == name) return view;
    return nullptr;
}

void SettingsView::setVisibilityManager(VisibilityManager *manager)
{
    // The earlier observer is removed before the new manager is taken; otherwise changes of the
    // old manager would go on calling back. The number 0 stands for no observer, which the
    // destructor checks as well.
    if (m_visibilityObserver) Platform::NotificationCenter::defaultCenter()->removeObserver(m_visibilityObserver);
    m_visibilityObserver = 0;
    m_visibilityManager = manager;
    if (manager) {
        m_visibilityObserver = Platform::NotificationCenter::defaultCenter()->addObserver(
            this, VisibilityManager::kVisibilitySettingDidChangeNotificationKey, manager,
            [this](const Platform::Notification &) { showVisibility(); });
        // A manager that goes leaves the choice without one.
        connect(manager, &QObject::destroyed, this, [this] { showVisibility(); });
    }
    // Also runs for a null manager: both controls are then disabled, the pop-up shows no choice
    // and the option is unchecked.
    showVisibility();
}

void SettingsView::showVisibility()
{
    // Nothing listening to the two controls hears the changes below, as these only display the
    // manager's state and are no choice of the user.
    const QSignalBlocker quietSetting(m_visibility);
    const QSignalBlocker quietOption(m_visibilityOption);
    m_visibility->setEnabled(m_visibilityManager != nullptr);
    // Without a manager the index -1 leaves the pop-up blank instead of showing a choice that is
    // not in force.
    m_visibility->setCurrentIndex(m_visibilityManager ? int(m_visibilityManager->visibilitySetting()) : -1);
    // The option counts only for the menu bar alone. Under another choice the box
    // shows what that choice does while a window is open: Velkora is in the Dock
    // with the Dock (alone or with the menu bar), not with neither. The stored
    // option stays as it is and shows again with the menu bar alone.
    const bool menuBarAlone = m_visibilityManager && m_visibilityManager->visibilitySetting() == 2;
    // With setting 2 and option 0 the box is enabled and unchecked. With setting 3 it is disabled
    // and follows permanentlyVisibleInDock(), whatever option is stored.
    m_visibilityOption->setChecked(m_visibilityManager
                                   && (menuBarAlone ? m_visibilityManager->visibilityOption() != 0
                                                    : m_visibilityManager->permanentlyVisibleInDock()));
    m_visibilityOption->setEnabled(menuBarAlone);
}

void SettingsView::disableVersionSending()
{
    UserQuestion question;
    question.identifier = QStringLiteral("VersionSendingRequiredQuestion");
    question.title = localized(QStringLiteral("Version Sending Required"));
    question.text = localized(QStringLiteral(
        "You can only use Velkora if you agree that version-numbers of your apps are shared with other users. Note that we upload "
        "only version numbers so that our database always has information about the latest app versions. No private data is "
        "transmitted and we don't track any usage. Version numbers from Apps that are ignored or in ignored folders are not sent. "
        "If you do not agree, please quit using Velkora now."));
    question.buttons = {localized(QStringLiteral("Continue using Velkora")), localized(QStringLiteral("Quit using Velkora"))};
    // The answer may come when the view is already gone, so the callback holds a guarded pointer
    // to the box and not the view.
    QPointer<QCheckBox> box = m_versionSending;
    userInteraction()->ask(question, [box](const UserAnswer &answer) {
        if (box) box->setChecked(true);
        // Buttons are numbered from 1000 in the order of the list, so 1001 is the one that quits.
        // Any other answer keeps the program running.
        if (answer.button == 1001) terminateApplication();
    });
    // The click has just unchecked the box. It is checked again here without waiting for the
    // answer, so it does not stand unchecked while the question is open.
    m_versionSending->setChecked(true);
}

void SettingsView::checkboxShowBadgesClicked()
{
    Platform::NotificationCenter::defaultCenter()->post(QStringLiteral("BadgeSettingsChanged"), nullptr);
}

void SettingsView::checkForUpdatesOfVelkoraItself()
{
    emit selfUpdateCheckRequested();
    // The check itself is done by whoever receives the signal, and no result comes back here. Four
    // seconds later the current tab is refreshed, so on the General tab the line shows the check
    // time stored by then. The guarded pointer covers a view closed in the meantime.
    QPointer<SettingsView> self(this);
    dispatch_after_main([self] {
        if (self) self->tabWillBeSelected(self->m_tabs->currentIndex());
    }, 4.0f);
}

// ---- Scanning

QWidget *SettingsView::makeScanningTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsScanningTab"));
    m_scanInterval = new QComboBox;
    m_scanInterval->setObjectName(QStringLiteral("scanIntervalPopupButton"));
    // The index is what is stored as "ScanInterval". Position 4, the advanced schedule, is tested
    // by number in checkScanIntervalChanged(), so new entries must not move it.
    for (const char *title : {"Daily", "Every 2 Days", "Every 4 Days", "Weekly", "Advanced Schedule…"})
        m_scanInterval->addItem(localized(QString::fromUtf8(title)));
    m_scannedSoftware = new QComboBox;
    m_scannedSoftware->setObjectName(QStringLiteral("scannedSoftwarePopupButton"));
    for (const char *title : {"Apps only", "Apps and other software in the Library folders", "Apps, other software and plug-ins"})
        m_scannedSoftware->addItem(localized(QString::fromUtf8(title)));
    // The binding stores the index before the action runs, so the engine reads the new value.
    SettingsBinding::bind(m_scanInterval, QStringLiteral("ScanInterval"));
    SettingsBinding::bind(m_scannedSoftware, QStringLiteral("ScannedSoftware"));
    connect(m_scanInterval, &QComboBox::activated, this, [this] { checkScanIntervalChanged(); });
    connect(m_scannedSoftware, &QComboBox::activated, this, [this] { scannedSoftwareTypeSelected(); });

    auto *hideMinorStoreUpdates = boundCheckBox("hideMinorMASUpdatesCheckBox",
                                                localized(QStringLiteral("Hide minor App Store updates")),
                                                QStringLiteral("HideMinorMASUpdates"));
    // The new value is stored but nothing is rescanned; the handler only tells the user when it
    // will count.
    connect(hideMinorStoreUpdates, &QCheckBox::clicked, this, [this] { lazySettingChanged(); });

    // The pop-ups and boxes of the tab (one group for the localised fonts).
    auto *controls = new QWidget;
    // One tag on the container is enough: adjustFontsForLocalization() passes the font on to all
    // widgets inside it.
    setTag(controls, 17502);
    auto *form = new QFormLayout(controls);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(localized(QStringLiteral("Scan for updates:")), m_scanInterval);
    form->addRow(localized(QStringLiteral("Scan for:")), m_scannedSoftware);
    form->addRow(hideMinorStoreUpdates);

    auto *foldersText = new QLabel(localized(QStringLiteral(
        "Velkora scans these folders and all their subfolders for apps. Add only folders that hold apps.")));
    foldersText->setObjectName(QStringLiteral("scanFoldersExplanation"));
    foldersText->setWordWrap(true);
    setTag(foldersText, 17500);
    auto *excludedText = new QLabel(localized(QStringLiteral(
        "Folders inside the scan folders can be excluded from scanning, for instance one that holds old copies of apps.")));
    excludedText->setObjectName(QStringLiteral("excludedFoldersExplanation"));
    excludedText->setWordWrap(true);
    setTag(excludedText, 17501);
    auto *excluded = new QPushButton(localized(QStringLiteral("Excluded Folders…")));
    excluded->setObjectName(QStringLiteral("excludeFoldersButton"));
    setTag(excluded, 3461);
    connect(excluded, &QPushButton::clicked, this, [this] { excludeFoldersClicked(); });

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(controls);
    layout->addWidget(foldersText);
    // Besides returning the box, this call registers the list in m_folderLists, from where
    // refreshFolderLists() fills it. The same holds for the excluded folders in the sheet below.
    layout->addWidget(makeFolderListBox(MainWindow::FoldersToScanList), 1);
    auto *excludedRow = new QHBoxLayout;
    excludedRow->addWidget(excludedText, 1);
    excludedRow->addWidget(excluded);
    layout->addLayout(excludedRow);

    // The excluded folders' sheet, over the window while shown.
    auto *sheetContent = new QWidget;
    auto *sheetLayout = new QVBoxLayout(sheetContent);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(new QLabel(localized(QStringLiteral("Folders excluded from scanning:"))));
    sheetLayout->addWidget(makeFolderListBox(MainWindow::ExcludedFoldersList), 1);
    // The sheet is created with the tab and kept. The finishing action is passed in because
    // makeSheet() does not close the sheet by itself.
    m_excludeFoldersPanel = makeSheet("excludeFoldersPanel", localized(QStringLiteral("Excluded Folders")), sheetContent,
                                      [this] { excludeFoldersSheetFinished(); });
    return page;
}

void SettingsView::checkScanIntervalChanged()
{
    // Posted for every choice, the advanced one included, and before its sheet opens. The binding
    // has stored the new index by then.
    Platform::NotificationCenter::defaultCenter()->post(TimerSettingsChangedNotification, nullptr);
    if (m_scanInterval->currentIndex() == 4) checkScanIntervalAdvancedOptionSelected();
}

void SettingsView::checkScanIntervalAdvancedOptionSelected()
{
    XQ_ASSERT_MAIN_THREAD();
    // Created on first use and then kept. window() is asked only now, when the view sits in its
    // window; in the constructor it could still return the view itself, as a widget without a
    // parent is its own window.
    if (!m_advancedScanOptionsPanel) m_advancedScanOptionsPanel = new AdvancedScanOptionsController(window());
    m_advancedScanOptionsPanel->open();
    m_advancedScanOptionsPanel->startWindow(window());
}

void SettingsView::scannedSoftwareTypeSelected() { emit settingsDirtied(); }

// ---- Updating

QWidget *SettingsView::makeUpdatingTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsUpdatingTab"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_helperToolBox);
    // The tool box knows nothing of the sheet; its Full Disk Access button calls back into this
    // view, which owns the controller.
    m_helperToolBox->setFullDiskAccessOpener([this] { openHelperFDAPanel(); });

    m_autoUpdate = boundCheckBox("autoUpdateCheckBox", localized(QStringLiteral("Install updates automatically")), kAutoUpdateEnabledKey);
    // Connected after the binding, so autoUpdateSettingToggled() can read from the setting whether
    // the box was turned on or off.
    connect(m_autoUpdate, &QCheckBox::clicked, this, [this] { autoUpdateSettingToggled(); });
    layout->addWidget(m_autoUpdate);
    m_quickUpdateCounts = new QLabel;
    m_quickUpdateCounts->setObjectName(QStringLiteral("quickUpdateEnabledDisabled"));
    m_autoUpdateCounts = new QLabel;
    m_autoUpdateCounts->setObjectName(QStringLiteral("autoUpdateEnabledDisabled"));
    auto *counts = new QFormLayout;
    counts->addRow(localized(QStringLiteral("Quick update:")), m_quickUpdateCounts);
    counts->addRow(localized(QStringLiteral("Automatic update:")), m_autoUpdateCounts);
    layout->addLayout(counts);
    auto *configure = new QPushButton(localized(QStringLiteral("Configure…")));
    configure->setObjectName(QStringLiteral("configureAutoUpdatesButton"));
    setTag(configure, 67543);
    connect(configure, &QPushButton::clicked, this, [this] { configureAutoUpdatesOptionSelected(); });
    layout->addWidget(configure, 0, Qt::AlignLeft);

    m_keepBackups = boundCheckBox("keepOldBackupsCheckBox", localized(QStringLiteral("Make backups of apps before updating them")),
                                  kKeepOldBackupsKey);
    connect(m_keepBackups, &QCheckBox::clicked, this, [this] { backupSettingToggled(); });
    layout->addWidget(m_keepBackups);

    m_packageHandling = new QComboBox;
    m_packageHandling->setObjectName(QStringLiteral("packageHandlingPopupButton"));
    // Index 0 opens packages and index 1 installs them directly. directlyInstallPKGsToggled()
    // tests for 1 and refusePackageHandling() goes back to 0, so the order must stay.
    m_packageHandling->addItems({localized(QStringLiteral("Open packages (.PKG) for me to install")),
                                 localized(QStringLiteral("Install packages (.PKG) directly"))});
    SettingsBinding::bind(m_packageHandling, QStringLiteral("PKGHandling"));
    connect(m_packageHandling, &QComboBox::activated, this, [this] { directlyInstallPKGsToggled(); });
    auto *packages = new QFormLayout;
    packages->addRow(localized(QStringLiteral("Packages:")), m_packageHandling);
    layout->addLayout(packages);
    auto *security = new QPushButton(localized(QStringLiteral("Security Settings…")));
    security->setObjectName(QStringLiteral("securitySettingsButton"));
    connect(security, &QPushButton::clicked, this, [this] { securitySettingsClicked(); });
    layout->addWidget(security, 0, Qt::AlignLeft);
    makeSecuritySettingsPanel();

    auto *backups = new QGridLayout;
    m_backupSizeOld = new QLabel;
    m_backupSizeOld->setObjectName(QStringLiteral("backupSizeOldTextField"));
    m_backupSizeNew = new QLabel;
    m_backupSizeNew->setObjectName(QStringLiteral("backupSizeNewTextField"));
    const struct {
        int tag;
        const char *title;
        QLabel *size;
    } rows[] = {{1, "Backups of old app versions:", m_backupSizeOld}, {2, "Backups of downloaded updates:", m_backupSizeNew}};
    for (const auto &row : rows) {
        auto *reveal = new QPushButton(localized(QStringLiteral("Show")));
        reveal->setObjectName(QStringLiteral("revealBackupFolderButton%1").arg(row.tag));
        setTag(reveal, row.tag);
        // The button is passed along because the handler takes the folder from its tag.
        connect(reveal, &QPushButton::clicked, this, [this, reveal] { revealBackupFolderClicked(reveal); });
        auto *choose = new QPushButton(localized(QStringLiteral("Choose…")));
        choose->setObjectName(QStringLiteral("setBackupLocationButton%1").arg(row.tag));
        setTag(choose, row.tag);
        connect(choose, &QPushButton::clicked, this, [this, choose] { setBackupLocationClicked(choose); });
        const int line = row.tag - 1;
        backups->addWidget(new QLabel(localized(QString::fromUtf8(row.title))), line, 0);
        backups->addWidget(row.size, line, 1);
        backups->addWidget(reveal, line, 2);
        backups->addWidget(choose, line, 3);
    }
    layout->addLayout(backups);
    layout->addStretch(1);
    return page;
}

void SettingsView::configureAutoUpdatesOptionSelected()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_autoUpdatesPanelHelper) {
        m_autoUpdatesPanelHelper = new AutoUpdatesPanelHelper(m_engine, window());
        // Connected once, when the panel is created. Closing it, with either result, counts again,
        // since the panel may have changed which applications update automatically.
        connect(m_autoUpdatesPanelHelper, &QDialog::finished, this, [this] { updateAutoUpdateAndQuickUpdateLabels(); });
    }
    m_autoUpdatesPanelHelper->open();
    // The panel is reused, so its data is loaded anew at each opening.
    m_autoUpdatesPanelHelper->reloadData();
}

void SettingsView::openHelperFDAPanel()
{
    // While the sheet is open a second click finds the controller, brings it to the front and
    // starts it again instead of creating another one.
    if (!m_helperFDAPanel) {
        m_helperFDAPanel = new HelperFDAPanelController(window());
        // Whatever ends the sheet, the controller goes and the status is asked again.
        connect(m_helperFDAPanel, &QDialog::finished, this, [this] {
            // The controller is still sending its finished signal here, so it is deleted later and
            // not at once. Clearing the pointer makes the next opening start with a new
            // controller.
            if (m_helperFDAPanel) m_helperFDAPanel->deleteLater();
            m_helperFDAPanel = nullptr;
            // The user may have granted the access meanwhile, so the tool is asked again instead
            // of showing the earlier answer.
            m_helperToolBox->updateHelperStatus(true);
        });
    }
    m_helperFDAPanel->open();
    m_helperFDAPanel->raise();
    m_helperFDAPanel->begin();
}

void SettingsView::updateAutoUpdateAndQuickUpdateLabels()
{
    // Two independent counts over the same applications. One that supports updating but is not
    // eligible for automatic updates appears in the first pair alone, so the two sums may differ.
    // Without an engine all four numbers are 0.
    quint64 quickOn = 0, quickOff = 0, autoOn = 0, autoOff = 0;
    if (m_engine) {
        for (const auto &app : m_engine->allAppInfos()) {
            if (!app) continue;
            if (app->supportedForUpdating()) (app->quickUpdateEnabled() ? quickOn : quickOff) += 1;
            if (app->isEligibleForAutoUpdate()) (app->autoUpdateEnabled() ? autoOn : autoOff) += 1;
        }
    }
    m_quickUpdateCounts->setText(makeLocalizedString("Enabled: %lu Disabled: %lu", qulonglong(quickOn), qulonglong(quickOff)));
    m_autoUpdateCounts->setText(makeLocalizedString("Enabled: %lu Disabled: %lu", qulonglong(autoOn), qulonglong(autoOff)));
}

QString SettingsView::backupSizeText(std::optional<quint64> sizeOfExistingFolder)
{
    // A missing folder is told apart from a small one: no size gives "MISSING!", up to 10 MiB
    // gives an empty text, and 2684354560 bytes give "[2.50 GB]", as a GB here is 1024 cubed.
    if (!sizeOfExistingFolder) return QStringLiteral("MISSING!");
    if (*sizeOfExistingFolder > kSmallestShownBackupSize)
        return QString::asprintf("[%.2f GB]", double(*sizeOfExistingFolder) / 1073741824.0);
    return QString();
}

void SettingsView::updateBackupSizes()
{
    // Cleared at once, so that sizes of an earlier location are not shown while the new ones are
    // measured.
    m_backupSizeOld->clear();
    m_backupSizeNew->clear();
    // The paths are read here and copied into the background work, which then needs nothing from
    // the view.
    const QString newFolder = expandedSetting(BackupHelper::kBackupNewLocationKey);
    const QString oldFolder = expandedSetting(BackupHelper::kBackupOldLocationKey);
    QPointer<SettingsView> self(this);
    // Measuring walks whole folders and would block the window. The view may be destroyed during
    // that time, so self is only tested and used back on the main thread.
    dispatch_async_back([self, newFolder, oldFolder] {
        const auto measure = [](const QString &folder) -> std::optional<quint64> {
            // An unset path and a path that is no folder both count as missing and are not
            // measured.
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
            return directorySize(folder);
        };
        const QString newText = backupSizeText(measure(newFolder));
        const QString oldText = backupSizeText(measure(oldFolder));
        dispatch_async_main([self, newText, oldText] {
            if (!self) return;
            self->m_backupSizeNew->setText(newText);
            self->m_backupSizeOld->setText(oldText);
            // Emitted after both texts are set, so a listener sees the finished pair.
            emit self->backupSizesShown();
        });
    });
}

namespace {

// Which folder a backup button is for: true the old-application backups (tag 1),
// false the download backups (tag 2); another tag is a failed check.
std::optional<bool> isOldBackupButton(QAbstractButton *sender)
{
    // A null sender is treated as tag 0 and so ends in the failed check, like any tag but 1 and 2.
    // Callers return without doing anything when there is no value.
    const qint64 which = sender ? tag(sender) : 0;
    if (which == 1 || which == 2) return which == 1;
    XQ_CHECK_FAILED(QStringLiteral("0"), makeString("backup button tag %li", long(which)));
    return std::nullopt;
}

} // namespace

void SettingsView::revealBackupFolderClicked(QAbstractButton *sender)
{
    const std::optional<bool> old = isOldBackupButton(sender);
    if (!old) return;
    const QString folder = expandedSetting(*old ? BackupHelper::kBackupOldLocationKey : BackupHelper::kBackupNewLocationKey);
    Platform::Workspace::sharedWorkspace()->openURL(QUrl::fromLocalFile(folder));
}

void SettingsView::setBackupLocationClicked(QAbstractButton *sender)
{
    const std::optional<bool> old = isOldBackupButton(sender);
    if (!old) return;
    BackupHelper::letUserSelectBackupFolder(*old, false);
    // Run whether or not another folder was chosen; it reads the locations again from the
    // settings.
    updateBackupSizes();
}

void SettingsView::autoUpdateSettingToggled()
{
    // The binding has already stored the click, so 0 means the user just turned the option off,
    // which needs no warning.
    if (defaultInt(kAutoUpdateEnabledKey) == 0) return;
    UserQuestion question;
    question.identifier = QStringLiteral("AutoUpdateRiskQuestion");
    question.title = localized(QStringLiteral("Settings Info"));
    question.text = localized(QStringLiteral(
        "Please note that automatically applying updates is an unsupported option that you have to enable on your own risk. This "
        "option could automatically install updates that you might have preferred to skip or ignore. We also cannot guarantee that "
        "paid upgrades will always be excluded from the auto-update. Please proceed only with caution and make sure to enable the "
        "'make backups of apps before updating them' option so that you can go back to your old app versions in case an unwanted "
        "update has been applied."));
    question.buttons = {localized(QStringLiteral("Proceed at own risk")), localized(QStringLiteral("Turn off auto-updates"))};
    userInteraction()->ask(question, [](const UserAnswer &answer) {
        // Only the first button, 1000, keeps the option. Every other answer turns it off again, so
        // automatic updates are never left on without consent.
        if (answer.button == 1000) return;
        setDefaultInt(kAutoUpdateEnabledKey, 0);
        // Storing the value does not reach the check box by itself; this announcement makes it
        // show the 0 and lose its mark.
        SettingsBinding::settingsChanged();
    });
}

void SettingsView::backupSettingToggled()
{
    // The question is asked only when backups were just turned on and Time Machine already covers
    // the applications. The setting is tested first, so turning the option off does not ask about
    // Time Machine at all.
    if (defaultInt(kKeepOldBackupsKey) == 0 || !BackupHelper::isTimeMachineBackingUpApplications()) return;
    UserQuestion question;
    question.identifier = QStringLiteral("BackupsBesideTimeMachineQuestion");
    question.title = localized(QStringLiteral("Settings Info"));
    question.text = localized(QStringLiteral(
        "It seems you have enabled TimeMachine backups of your /Applications folder on your Mac. This means you already have full "
        "backups of your apps. Turning on additional app backups in Velkora is not advised in this case, as it will make updates a "
        "lot slower to provide something that you already have anyway."));
    question.buttons = {localized(QStringLiteral("Keep Backups Turned Off")), localized(QStringLiteral("Turn On App-Backups"))};
    // The buttons stand the other way round than in the automatic-update question: the second one,
    // 1001, keeps what the user has just turned on, and it is marked as the affirmative one.
    question.affirmativeButton = 1001;
    userInteraction()->ask(question, [](const UserAnswer &answer) {
        if (answer.button == 1001) return;
        // Reached for the first button and for any answer but 1001; the backups are turned off and
        // the box is shown unchecked again.
        setDefaultInt(kKeepOldBackupsKey, 0);
        SettingsBinding::settingsChanged();
    });
}

QList<UserMessage> SettingsView::packageHandlingRefusals(bool automationPermitted, bool userIsAdmin, bool helperWorks)
{
    // Works on its three arguments alone and returns none, one or both messages, the automation
    // one first. All false gives two messages; with permission and an admin user the list is empty
    // even if the helper does not work.
    QList<UserMessage> messages;
    const auto message = [](const char *identifier, const QString &text) {
        UserMessage m;
        m.identifier = QString::fromUtf8(identifier);
        m.title = QStringLiteral("Velkora Settings Problem");
        m.text = text;
        m.button = QStringLiteral("OK");
        return m;
    };
    if (!automationPermitted)
        messages << message("PackageHandlingNeedsAutomation",
                            QStringLiteral("To enable direct installation of .PKG Package files you need to give Velkora permission to send "
                                           "Apple Events. Before trying to enable this setting again please allow Velkora to control the "
                                           "Finder, System Events and SystemUIServer in\nSystem Settings => Security & Privacy => "
                                           "Privacy => Automation => Velkora"));
    // Either an admin account or a working helper is enough, so this message needs both to be
    // absent.
    if (!userIsAdmin && !helperWorks)
        messages << message("PackageHandlingNeedsHelper",
                            QStringLiteral("To enable direct installation of .PKG Package files on a non-Admin account you need to install "
                                           "our 'Priviledged Helper Tool' first. You can do this right from Velkora => Settings => "
                                           "Updating => Priviledged Helper Tool"));
    return messages;
}

void SettingsView::directlyInstallPKGsToggled()
{
    // Only direct installation has conditions. Going back to opening the packages is accepted
    // without any check.
    if (m_packageHandling->currentIndex() != 1) return;
    refusePackageHandling(QZHostInformation::haveAutomationPermissions(true), QZHostInformation::isUserAdmin(),
                          PrivilegedInstallHelper::isWorking());
}

QUrl SettingsView::automationSettingsURL()
{
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"));
}

bool SettingsView::refusePackageHandling(bool automationPermitted, bool userIsAdmin, bool helperWorks)
{
    const QList<UserMessage> refusals = packageHandlingRefusals(automationPermitted, userIsAdmin, helperWorks);
    if (refusals.isEmpty()) return false;
    // The refused choice is taken back and the pop-up shown at index 0 before any message appears,
    // so what the user sees behind the message is already the setting in force.
    setDefaultInt(QStringLiteral("PKGHandling"), 0);
    SettingsBinding::settingsChanged();
    for (const UserMessage &refusal : refusals) {
        // The identifier decides the form: the helper message is plain, the automation one becomes
        // a question with a way to the system's settings. It has to match the identifier given in
        // packageHandlingRefusals().
        if (refusal.identifier != QLatin1String("PackageHandlingNeedsAutomation")) {
            userInteraction()->showMessage(refusal);
            continue;
        }
        // The missing permission is given in the system's settings: a second button goes there.
        UserQuestion question;
        question.identifier = refusal.identifier;
        question.title = refusal.title;
        question.text = refusal.text;
        question.buttons = {QStringLiteral("OK"), QStringLiteral("Open System Settings")};
        userInteraction()->ask(question, [](const UserAnswer &answer) {
            // Button 1001 is the second one. "OK" does nothing further, and in both cases direct
            // installation stays off until the user chooses it again.
            if (answer.button == 1001) Platform::Workspace::sharedWorkspace()->openURL(automationSettingsURL());
        });
    }
    return true;
}

void SettingsView::appBadgesChanged()
{
    XQ_ASSERT_MAIN_THREAD();
    // The engine takes up the stored badge settings before the table is asked to draw itself
    // again; the other way round the rows could be drawn with the earlier values.
    if (m_engine) m_engine->recacheNSDefaultsCache();
    emit tableReloadRequested();
}

// ---- Ignores

QWidget *SettingsView::makeIgnoringTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsIgnoringTab"));
    auto *showIgnoredApps = new QPushButton(localized(QStringLiteral("Show Ignored Apps…")));
    showIgnoredApps->setObjectName(QStringLiteral("showIgnoredAppsButton"));
    setTag(showIgnoredApps, 423);
    connect(showIgnoredApps, &QPushButton::clicked, this, &SettingsView::showIgnoredAppsClicked);
    // Deleted ignore entries leave the view through its own signal, so a listener needs to know
    // only the view and not the panel inside it.
    connect(m_ignoreUpdatePanelHelper, &IgnoreUpdatePanelHelper::settingsDirtied, this, &SettingsView::settingsDirtied);
    // The button belongs to the panel and is found by its object name. The tag lets
    // adjustFontsForLocalization() reach it; with another name the button would get no tag.
    if (auto *deleteSelected = m_ignoreUpdatePanelHelper->findChild<QPushButton *>(QStringLiteral("deleteSelectedIgnoresButton")))
        setTag(deleteSelected, 424);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(localized(QStringLiteral("Ignored updates:"))));
    layout->addWidget(m_ignoreUpdatePanelHelper, 3);
    layout->addWidget(new QLabel(localized(QStringLiteral("Ignored apps:"))));
    layout->addWidget(makeFolderListBox(MainWindow::IgnoredAppsList), 2);
    layout->addWidget(showIgnoredApps, 0, Qt::AlignLeft);
    return page;
}

// ---- Appearance

QWidget *SettingsView::makeAppearanceTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsAppearanceTab"));
    auto *layout = new QVBoxLayout(page);
    // The key is held by reference, which works because the constants it refers to live as long as
    // the program.
    const struct {
        const char *name;
        const char *title;
        const QString &key;
        int tag;
    } options[] = {
        {"displayCurrentReleaseDateCheckBox", "Show release dates in the 'Installed' column", kDisplayCurrentReleaseDateKey, 0},
        {"displayNewestReleaseDateCheckBox", "Show release dates in the 'Newest Version' column", kDisplayNewestReleaseDateKey, kReleaseDateTag},
        {"displayTrackingOptionsCheckBox", "Show tracking options in the 'Newest Version' column", kDisplayTrackingOptionsKey,
         kTrackingOptionsTag},
    };
    for (const auto &option : options) {
        QCheckBox *box = boundCheckBox(option.name, localized(QString::fromUtf8(option.title)), option.key);
        setTag(box, option.tag);
        // The box is passed along because its tag tells which of two conflicting options was
        // turned on last.
        connect(box, &QCheckBox::clicked, this, [this, box] { displayColumnOptionsChanged(box); });
        // Kept for columnOptionCheckBox(), which finds a box by its tag.
        m_columnOptions << box;
        layout->addWidget(box);
    }
    m_infoAlternativeBranchTrackingTextView = makeInfoText("infoAlternativeBranchTrackingTextView");
    layout->addWidget(m_infoAlternativeBranchTrackingTextView);
    layout->addSpacing(8);

    auto *badges = new QGroupBox(localized(QStringLiteral("Badges in the app list")));
    auto *badgesLayout = new QVBoxLayout(badges);
    const struct {
        const char *key;
        const char *title;
    } badgeOptions[] = {{"DisplayAppBadges", "Show badges"}, {"Badge32Apps", "32-bit apps"}, {"Badge64Apps", "64-bit apps"},
                        {"BadgeIntelApps", "Intel apps"}, {"BadgeARMApps", "Apple silicon apps"}, {"BadgeMASApps", "App Store apps"},
                        {"BadgeDiscontinuedApps", "Discontinued apps"}};
    for (const auto &option : badgeOptions) {
        // The key doubles as the object name of the box.
        QCheckBox *box = boundCheckBox(option.key, localized(QString::fromUtf8(option.title)), QString::fromUtf8(option.key));
        connect(box, &QCheckBox::clicked, this, [this] { appBadgesChanged(); });
        badgesLayout->addWidget(box);
    }
    layout->addWidget(badges);

    auto *doubleClick = new QComboBox;
    doubleClick->setObjectName(QStringLiteral("doubleClickPopupButton"));
    // The position is stored as "DoubleClickAppAction", so entries can be added at the end but not
    // reordered without changing what existing settings mean.
    doubleClick->addItems({localized(QStringLiteral("Open the information sheet")), localized(QStringLiteral("Scan the app again")),
                           AppContextMenu::showInFinderTitle(), localized(QStringLiteral("Launch the app")),
                           localized(QStringLiteral("Open the homepage"))});
    SettingsBinding::bind(doubleClick, QStringLiteral("DoubleClickAppAction"));
    connect(doubleClick, &QComboBox::activated, this, [this] { defaultDoubleClickActionChanged(); });
    auto *animated = boundCheckBox("animatedScanArrowCheckBox", localized(QStringLiteral("Animated scan indicator")),
                                   QStringLiteral("AnimatedScanArrow"));
    connect(animated, &QCheckBox::clicked, this, [this] { scanArrowsChanged(); });
    auto *arrowSize = new QComboBox;
    arrowSize->setObjectName(QStringLiteral("scanArrowSizePopupButton"));
    arrowSize->addItems({localized(QStringLiteral("Small")), localized(QStringLiteral("Medium")), localized(QStringLiteral("Large"))});
    SettingsBinding::bind(arrowSize, QStringLiteral("ScanArrowSize"));
    connect(arrowSize, &QComboBox::activated, this, [this] { scanArrowsChanged(); });
    auto *form = new QFormLayout;
    form->addRow(localized(QStringLiteral("Double-click on an app:")), doubleClick);
    form->addRow(animated);
    form->addRow(localized(QStringLiteral("Scan indicator size:")), arrowSize);
    layout->addLayout(form);

    // The list's fonts (filled when the tab shows) and colours.
    const char *fontTitles[] = {"Name column font:", "Version columns font:", "Other columns font:"};
    for (int column = 1; column <= 3; ++column) {
        auto *popup = new QComboBox;
        popup->setObjectName(QStringLiteral("column%1FontPopupButton").arg(column));
        popup->setMinimumContentsLength(18);
        // The pop-up keeps the width of about 18 characters; a long family name in the list does
        // not widen the form.
        popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_fontPopups[column - 1] = popup;
        const QString key = QStringLiteral("Column%1FontName").arg(column);
        // These pop-ups are not bound by index, because the list of fonts differs between systems
        // and can change. The name is stored instead, and fillFontPopups() looks it up again.
        connect(popup, &QComboBox::activated, this, [this, popup, key] {
            setDefaultString(key, popup->currentText());
            emit listFontsChanged();
        });
        form->addRow(localized(QString::fromUtf8(fontTitles[column - 1])), popup);
    }
    const struct {
        const char *key;
        const char *title;
    } wells[] = {{"GreenColor", "Up to date:"}, {"RedColor", "Update available:"}, {"GrayColor", "Not supported:"},
                 {"OrangeColor", "Other:"}};
    auto *colours = new QHBoxLayout;
    for (const auto &well : wells) {
        const QString key = QString::fromUtf8(well.key);
        auto *button = new QPushButton;
        // "GreenColor" becomes the object name "greenColorWell". The key itself is kept as a
        // property, by which colorWell() and showColorWells() find the setting.
        button->setObjectName(key.left(1).toLower() + key.mid(1) + QStringLiteral("Well"));
        button->setProperty("settingKey", key);
        button->setFixedSize(44, 24);
        connect(button, &QPushButton::clicked, this, [this, button, key] {
            // The colour is read when the well is clicked, so the dialog starts with the present
            // one. The dialog deletes itself on closing, and a new one is made for each click.
            auto *dialog = new QColorDialog(colorSetting(key), window());
            dialog->setObjectName(QStringLiteral("colorPanel"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            // colorSelected is sent when the dialog is accepted, so a cancelled dialog changes
            // nothing.
            connect(dialog, &QColorDialog::colorSelected, this, [this, key](const QColor &color) { setListColor(key, color); });
            dialog->open();
            Q_UNUSED(button);
        });
        const QString title = localized(QString::fromUtf8(well.title));
        // A screen reader names the well after its caption, without the colon.
        button->setAccessibleName(title.endsWith(QLatin1Char(':')) ? title.chopped(1) : title);
        m_colorWells << button;
        colours->addWidget(new QLabel(title));
        colours->addWidget(button);
    }
    colours->addStretch(1);
    form->addRow(localized(QStringLiteral("Colours:")), colours);
    // Draws all wells from their settings, so it has to follow the loop that fills m_colorWells.
    showColorWells();
    layout->addStretch(1);
    return page;
}

QCheckBox *SettingsView::columnOptionCheckBox(int wanted) const
{
    // Gives the first box with this tag, or null when there is none.
    for (QCheckBox *box : m_columnOptions)
        if (tag(box) == wanted) return box;
    return nullptr;
}

void SettingsView::displayColumnOptionsChanged(QAbstractButton *sender)
{
    XQ_ASSERT_MAIN_THREAD();
    // The newest-version column shows release dates or tracking options, never both.
    if (sender && defaultInt(kDisplayTrackingOptionsKey) != 0 && defaultInt(kDisplayNewestReleaseDateKey) != 0) {
        // The option clicked last gives way. If tracking options are on and the user checks the
        // release dates, both settings read 1 and the tag is 788, so the release dates go back to
        // 0 and the tracking options stay.
        const qint64 senderTag = tag(sender);
        QString text;
        if (senderTag == kReleaseDateTag) {
            text = localized(QStringLiteral(
                "You cannot activate the option to display release-dates in the 'Newest Version' column as long as the option to "
                "display tracking-options in the 'Newest Version' column is active. Please deactivate the alternative-branch "
                "tracking-options display before trying again."));
            setDefaultInt(kDisplayNewestReleaseDateKey, 0);
        } else if (senderTag == kTrackingOptionsTag) {
            text = localized(QStringLiteral(
                "You cannot activate the option to display tracking-options in the 'Newest Version' column as long as the option to "
                "display release-dates in the 'Newest Version' column is active. Please deactivate the release-date display before "
                "trying again."));
            setDefaultInt(kDisplayTrackingOptionsKey, 0);
        }
        // The text is empty when the clicked box is neither of the two, even if both settings are
        // on; then nothing is taken back and no message appears.
        if (!text.isEmpty()) {
            // Unchecks the refused box before the message is shown.
            SettingsBinding::settingsChanged();
            UserMessage message;
            message.identifier = QStringLiteral("ColumnOptionsConflict");
            message.text = text;
            message.button = localized(QStringLiteral("OK"));
            userInteraction()->showMessage(message);
        }
    }
    // Sent after a refusal too. By then the settings are consistent again for the clicked option,
    // so a listener can read them directly.
    emit columnOptionsChanged();
}

// ---- Set-up

void SettingsView::setup() { m_helperToolBox->updateHelperStatus(true); }

// ---- The folder and ignore lists

QWidget *SettingsView::makeFolderListBox(int tag)
{
    // The names are indexed by the list's tag, so callers must pass 0, 1 or 2; there is no check
    // here. The same number is the place in m_folderLists.
    static const char *const names[] = {"foldersToScanList", "ignoreFoldersList", "ignoreAppsList"};
    auto *box = new QWidget;
    auto *list = new QListWidget;
    list->setObjectName(QString::fromUtf8(names[tag]));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_folderLists[tag] = list;
    // The buttons run the controller's actions for their list, then show the list again.
    const auto button = [this, tag](const QString &title, const QString &name, std::function<void(MainWindow *)> action) {
        auto *b = new QPushButton(shownAsWritten(title));
        b->setObjectName(name);
        // Stays disabled until setFolderListController() provides a controller, as the actions
        // have nobody to run them before.
        b->setEnabled(false);
        connect(b, &QPushButton::clicked, this, [this, action] {
            if (!m_folderListController) return;
            action(m_folderListController);
            // The action may have changed the stored list, and the widget does not follow it by
            // itself.
            refreshFolderLists();
        });
        m_folderListButtons << b;
        return b;
    };
    const QString suffix = QString::number(tag);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button(QStringLiteral("+"), QStringLiteral("addFolderButton") + suffix,
                              [tag](MainWindow *controller) { controller->addFolderClicked(tag); }));
    buttons->addWidget(button(QStringLiteral("−"), QStringLiteral("removeFolderButton") + suffix, [tag, list](MainWindow *controller) {
        // The path is taken from the item's data. Without a chosen item the click removes nothing.
        if (QListWidgetItem *item = list->currentItem()) controller->removeFolderClicked(tag, item->data(Qt::UserRole).toString());
    }));
    buttons->addStretch(1);
    QPushButton *reset = button(localized(QStringLiteral("Reset")), QStringLiteral("resetFolderButton") + suffix,
                                [tag](MainWindow *controller) { controller->resetFolderClicked(tag); });
    // Among the three reset buttons only that of the ignored applications takes part in the font
    // adjustment of its tab.
    if (tag == MainWindow::IgnoredAppsList) setTag(reset, 425);
    buttons->addWidget(reset);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    return box;
}

QListWidget *SettingsView::folderList(int tag) const
{
    // A tag outside 0 to 2 gives null instead of reading past the array.
    return tag >= 0 && tag < 3 ? m_folderLists[tag] : nullptr;
}

void SettingsView::setFolderListController(MainWindow *controller)
{
    m_folderListController = controller;
    // A null controller disables the buttons again, while the lists themselves are still filled,
    // since their entries come from a static function.
    for (QPushButton *button : std::as_const(m_folderListButtons)) button->setEnabled(controller != nullptr);
    refreshFolderLists();
}

void SettingsView::setPathTextColor(PathTextColor rule)
{
    m_pathTextColor = std::move(rule);
    // The colour is set on each item when it is created, so a new rule needs the lists to be
    // filled again. An empty rule leaves the normal text colour.
    refreshFolderLists();
}

void SettingsView::refreshFolderLists()
{
    XQ_ASSERT_MAIN_THREAD();
    for (int tag = 0; tag < 3; ++tag) {
        QListWidget *list = m_folderLists[tag];
        if (!list) continue;
        // The path is copied before clear() deletes the items. Selecting by path and not by row
        // keeps the same folder chosen when entries before it were added or removed; if it is
        // gone, nothing is chosen.
        const QString selected = list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
        list->clear();
        for (const QString &entry : MainWindow::folderListEntries(tag)) {
            auto *item = new QListWidgetItem(entry, list);
            item->setData(Qt::UserRole, entry);
            // A path that does not exist stands out.
            if (m_pathTextColor) item->setForeground(m_pathTextColor(QStringLiteral("Application"), entry));
            if (entry == selected) list->setCurrentItem(item);
        }
    }
}

QDialog *SettingsView::makeSheet(const char *name, const QString &title, QWidget *content, std::function<void()> done)
{
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QString::fromUtf8(name));
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setText(localized(QStringLiteral("Done")));
    // The button runs the given action and does not close the dialog, so each action has to end
    // with endSheet().
    connect(buttons, &QDialogButtonBox::accepted, this, std::move(done));
    auto *layout = new QVBoxLayout(sheet);
    // The layout makes the content a child of the sheet, which is itself owned by the view.
    layout->addWidget(content, 1);
    layout->addWidget(buttons);
    return sheet;
}

namespace {

void beginSheet(QDialog *sheet)
{
    // Makes the bound controls read their settings before the sheet appears, which also covers
    // values that were written without an announcement.
    SettingsBinding::refresh(sheet);
    sheet->open();
    sheet->raise();
}

// Ends the sheet: the control being edited gives up the focus (so that it
// commits), the sheet closes.
void endSheet(QDialog *sheet)
{
    // Has to come before accept(): a bound text field stores its list on losing the focus, and
    // this way that happens while the sheet is still open.
    if (QWidget *focused = sheet->focusWidget()) focused->clearFocus();
    sheet->accept();
}

} // namespace

void SettingsView::excludeFoldersClicked()
{
    // beginSheet() refreshes bound controls only. The folder list is not one of them and has to be
    // filled separately.
    refreshFolderLists();
    beginSheet(m_excludeFoldersPanel);
}

void SettingsView::excludeFoldersSheetFinished() { endSheet(m_excludeFoldersPanel); }

void SettingsView::lazySettingChanged()
{
    // Changes nothing itself; the setting was stored by the binding, and this only tells the user
    // that a full scan is needed.
    postUserNotice(QStringLiteral("SettingChanged"), localized(QStringLiteral("Setting Changed")),
                   localized(QStringLiteral("New settings will take effect after the next full scan")), 0);
}

// ---- The security and notification sheets

void SettingsView::makeSecuritySettingsPanel()
{
    auto *content = new QWidget;
    auto *form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    // Both pop-ups below store the position: 0 allows, 1 warns, 2 refuses. The titles are plain
    // here because boundComboBox() localises them; translating them twice would look up a
    // translated text.
    const QStringList warnOrRefuse{QStringLiteral("Allow"), QStringLiteral("Warn"), QStringLiteral("Refuse the update")};
    form->addRow(boundCheckBox("securityDisallowHTTPCheckBox", localized(QStringLiteral("Refuse downloads over unencrypted HTTP")),
                               QStringLiteral("SecurityDisallowHTTPConnections")));
    form->addRow(localized(QStringLiteral("Unexpected checksum of a download:")),
                 boundComboBox(QStringLiteral("securityChecksumPopupButton"), warnOrRefuse,
                               QStringLiteral("SecurityDisallowUnexpectedChecksum")));
    form->addRow(localized(QStringLiteral("Code signature differs from the installed app:")),
                 boundComboBox(QStringLiteral("securityChangedSignaturePopupButton"), warnOrRefuse,
                               QStringLiteral("SecurityDisallowChangedSignature")));
    form->addRow(boundCheckBox("securityTeamIDCheckBox", localized(QStringLiteral("Require the developer's expected team identifier")),
                               QStringLiteral("SecurityCheckSignatureTeamID")));
    form->addRow(boundCheckBox("securitySignatureValidityCheckBox", localized(QStringLiteral("Check the code signature of updates")),
                               QStringLiteral("SecurityCheckSignatureValidity")));
    // The choices widen step by step: each position includes what the one before it refuses and
    // adds one more kind.
    form->addRow(localized(QStringLiteral("Refuse signatures that are:")),
                 boundComboBox(QStringLiteral("securitySignatureKindPopupButton"),
                               {QStringLiteral("Revoked"), QStringLiteral("Revoked or invalid"),
                                QStringLiteral("Revoked, invalid or missing")},
                               QStringLiteral("SecurityCheckSignatureValidityKind")));
    form->addRow(boundCheckBox("securityQuarantineCheckBox", localized(QStringLiteral("Keep updated apps in quarantine")),
                               QStringLiteral("SecurityQuarantineApps")));
    m_securitySettingsPanel = makeSheet("securitySettingsPanel", localized(QStringLiteral("Security Settings")), content,
                                        [this] { securitySettingsFinished(); });
}

void SettingsView::securitySettingsClicked() { beginSheet(m_securitySettingsPanel); }
void SettingsView::securitySettingsFinished() { endSheet(m_securitySettingsPanel); }

void SettingsView::makeNotificationSettingsPanel()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *explanation = new QLabel(localized(QStringLiteral("Choose when Velkora tells you about its scans and updates.")));
    explanation->setObjectName(QStringLiteral("notificationSettingsExplanation"));
    explanation->setWordWrap(true);
    // By this tag localizedFontSize() leaves the explanation in its normal size while the other
    // labels of the sheet shrink.
    setTag(explanation, 333);
    layout->addWidget(explanation);
    auto *form = new QFormLayout;
    // The stored value is the position: 0 always, 1 only in the background, 2 never. All eight
    // pop-ups share this list.
    const QStringList modes{QStringLiteral("Always"), QStringLiteral("Only when Velkora is in the background"), QStringLiteral("Never")};
    const struct {
        const char *key;
        const char *title;
    } popups[] = {{"NotificationSettingScheduledScanStarted", "A scheduled scan starts:"},
                  {"NotificationSettingManualScanStarted", "A scan I started starts:"},
                  {"NotificationSettingScanFinished", "A scan finishes:"},
                  {"NotificationSettingScanSkipped", "A scheduled scan is skipped:"},
                  {"NotificationSettingScanAborted", "A scan is stopped:"},
                  {"NotificationSettingUpdateFound", "A new update is found:"},
                  {"NotificationSettingUpdateSuccess", "An update succeeds:"},
                  {"NotificationSettingUpdateCancelled", "An update is cancelled:"}};
    for (const auto &popup : popups) {
        const QString key = QString::fromUtf8(popup.key);
        // The pop-up's name comes from its key: "NotificationSettingScanFinished" gives
        // "notificationSettingScanFinishedPopupButton". The caption is a QLabel, the type the font
        // adjustment of this sheet looks for.
        form->addRow(new QLabel(localized(QString::fromUtf8(popup.title))),
                     boundComboBox(key.left(1).toLower() + key.mid(1) + QStringLiteral("PopupButton"), modes, key));
    }
    layout->addLayout(form);
    layout->addWidget(boundCheckBox("notificationShowForHiddenAppsCheckBox",
                                    localized(QStringLiteral("Also tell me about updates of apps hidden from the list")),
                                    QStringLiteral("NotificationSettingShowForHiddenApps")));
    layout->addWidget(boundCheckBox("notificationShowForScanWithoutUpdatesCheckBox",
                                    localized(QStringLiteral("Tell me when a scan finds no new update")),
                                    QStringLiteral("NotificationSettingShowForScanWithoutUpdates")));
    m_notificationSettingsPanel = makeSheet("notificationSettingsPanel", localized(QStringLiteral("Notification Settings")), content,
                                            [this] { notificationSettingsFinished(); });
}

void SettingsView::notificationSettingsClicked()
{
    // The sheet is no tab, so tabWillBeSelected() does not reach it; its fonts are set each time
    // before it opens.
    adjustFontsForLocalization(kNotificationSheet);
    beginSheet(m_notificationSettingsPanel);
}

void SettingsView::notificationSettingsFinished() { endSheet(m_notificationSettingsPanel); }

// ---- Localisations

std::optional<int> SettingsView::localizedFontSize(int tab, int viewTag, const QString &localization)
{
    // Prefixes cover regional variants: "es" also matches "es-419", while "pt-BR" does not match
    // "pt-PT".
    const auto startsWithAny = [&localization](std::initializer_list<const char *> prefixes) {
        for (const char *prefix : prefixes)
            if (localization.startsWith(QLatin1String(prefix))) return true;
        return false;
    };
    const bool longTexts = startsWithAny({"es", "nl", "pt-BR", "ru", "de", "it"});
    switch (tab) {
    case 1:
        if ((viewTag == 17500 || viewTag == 17501 || viewTag == 17502) && longTexts) return 11;
        // For the excluded-folders button "es" gives 10, "fr" and "it" give 11, and "de" gives no
        // value, which means the font is left alone.
        if (viewTag == 3461 && startsWithAny({"fr", "es", "it"})) return localization.startsWith(QLatin1String("es")) ? 10 : 11;
        return std::nullopt;
    case 2:
        if (viewTag == 67543 && localization.startsWith(QLatin1String("nl"))) return 11;
        return std::nullopt;
    case 3:
        if ((viewTag == 423 || viewTag == 424) && startsWithAny({"fr", "es", "it"})) return 11;
        if (viewTag == 425 && localization.startsWith(QLatin1String("it"))) return 11;
        return std::nullopt;
    case kNotificationSheet:
        // Applies to every tag but 333, so labels that never got a tag are included.
        if (viewTag != 333 && startsWithAny({"ru", "fr", "es", "it"})) return 10;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void SettingsView::adjustFontsForLocalization(int tab, const QString &localization)
{
    XQ_ASSERT_MAIN_THREAD();
    // The sheet is handled apart because its constant is not the index of a tab. Its labels are
    // all visited, whereas on the tabs only tagged widgets are.
    if (tab == kNotificationSheet) {
        // Every text of the sheet but the one tagged 333.
        for (QLabel *field : m_notificationSettingsPanel->findChildren<QLabel *>())
            if (const std::optional<int> size = localizedFontSize(tab, tag(field), localization)) field->setFont(systemFontOfSize(*size));
        return;
    }
    // Has to agree with the tags tested in localizedFontSize(): a tag missing here is never asked
    // about, and one missing there gets no size.
    static const QMap<int, QList<int>> tagsOfTab{{1, {17500, 17501, 17502, 3461}}, {2, {67543}}, {3, {423, 424, 425}}};
    QWidget *page = m_tabs->widget(tab);
    if (!page) return;
    for (int viewTag : tagsOfTab.value(tab)) {
        const std::optional<int> size = localizedFontSize(tab, viewTag, localization);
        // Most languages end here. The widget is looked up only when there is a size to set.
        if (!size) continue;
        QWidget *view = assertedViewWithTag(page, viewTag);
        if (!view) continue;
        // A group of controls changes every control in it.
        view->setFont(systemFontOfSize(*size));
        // Set on each child as well, because a child with a font of its own does not take over its
        // parent's. The sizes are absolute, so running this at every tab change does not shrink
        // the text further.
        for (QWidget *child : view->findChildren<QWidget *>()) child->setFont(systemFontOfSize(*size));
    }
}

// ---- Fonts and colours

QStringList SettingsView::fontListFrom(const QStringList &systemFontNames, const QStringList &families)
{
    // Families that are not offered. The list is applied to the families alone; a system font name
    // is kept even if it appears here.
    static const QStringList left{QStringLiteral(".Keyboard"), QStringLiteral("AquaKana"), QStringLiteral("AquaKana-Bold"),
                                  QStringLiteral("LastResort"), QStringLiteral("Symbol"), QStringLiteral("Webdings"),
                                  QStringLiteral("Wingdings-Regular"), QStringLiteral("Wingdings2"), QStringLiteral("Wingdings3"),
                                  QStringLiteral("ZapfDingbatsITC"), QStringLiteral("STSongti-SC-Black"),
                                  QStringLiteral("STKaiti-SC-Black")};
    QStringList list;
    // System names come first in the order given, each once. With ".AppleSystemUIFont" given twice
    // and the families "Zapfino", "arial", ".Hidden" and "Symbol", the result is
    // ".AppleSystemUIFont", "arial", "Zapfino".
    for (const QString &name : systemFontNames)
        if (!list.contains(name)) list << name;
    QStringList others;
    for (const QString &name : families)
        if (!left.contains(name) && !list.contains(name) && !others.contains(name)) others << name;
    // Sorted before being appended, so the system names stay on top and only the families are in
    // alphabetical order.
    std::sort(others.begin(), others.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    list << others;
    // Runs over the whole list, so an empty or hidden system name goes too; names starting with a
    // dot survive only with the ".AppleSystem" prefix.
    list.removeIf([](const QString &name) {
        return name.isEmpty() || (name.startsWith(QLatin1Char('.')) && !name.startsWith(QLatin1String(".AppleSystem")));
    });
    return list;
}

void SettingsView::buildFontList()
{
    XQ_ASSERT_MAIN_THREAD();
    // The system font's names in its eight weights, asked here (fonts are the
    // window system's); the families in the background.
    QStringList systemNames;
    for (QFont::Weight weight : {QFont::ExtraLight, QFont::Thin, QFont::Light, QFont::Normal, QFont::Medium, QFont::DemiBold,
                                 QFont::ExtraBold, QFont::Black}) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSize(13);
        font.setWeight(weight);
        // QFontInfo reports the family really used for the request. Several weights may give the
        // same name, which fontListFrom() reduces to one.
        systemNames << QFontInfo(font).family();
    }
    QPointer<SettingsView> self(this);
    // The names go along as a copy. The list is put together off the main thread, and the view is
    // touched only after the return to it.
    dispatch_async_back([self, systemNames] {
        const QStringList list = fontListFrom(systemNames, QFontDatabase::families());
        dispatch_async_main([self, list] {
            if (!self) return;
            self->m_fontList = list;
            // The list is stored first, since fillFontPopups() builds its items from m_fontList;
            // the signal follows when the pop-ups are complete.
            self->fillFontPopups();
            emit self->fontListBuilt();
        });
    });
}

void SettingsView::fillFontPopups()
{
    for (int column = 1; column <= 3; ++column) {
        QComboBox *popup = m_fontPopups[column - 1];
        const QString stored = defaultString(QStringLiteral("Column%1FontName").arg(column));
        // Each column works on its own copy, so a missing font added for one column does not show
        // up in the others.
        QStringList items = m_fontList;
        // A stored font the list does not hold is still shown as chosen.
        if (!stored.isEmpty() && !items.contains(stored)) items.prepend(stored);
        // clear() and addItems() change the current index on the way, and nobody should take that
        // for a choice of the user.
        const QSignalBlocker quiet(popup);
        popup->clear();
        popup->addItems(items);
        // Without a stored name nothing is chosen, instead of the first font that addItems() would
        // select. A stored name is always found, as it was added above if it was missing.
        popup->setCurrentIndex(stored.isEmpty() ? -1 : int(items.indexOf(stored)));
    }
}

QComboBox *SettingsView::fontPopupButton(int column) const { return column >= 1 && column <= 3 ? m_fontPopups[column - 1] : nullptr; }

QPushButton *SettingsView::colorWell(const QString &key) const
{
    // Finds the well by the setting it stands for; a key without a well gives null, which
    // setListColor() uses to turn unknown keys away.
    for (QPushButton *well : m_colorWells)
        if (well->property("settingKey").toString() == key) return well;
    return nullptr;
}

void SettingsView::showColorWells()
{
    for (QPushButton *well : std::as_const(m_colorWells)) {
        QPixmap swatch(32, 14);
        const QColor color = colorSetting(well->property("settingKey").toString());
        // A new pixmap has undefined contents, so it is filled even when there is no valid colour;
        // it is then transparent.
        swatch.fill(color.isValid() ? color : QColor(Qt::transparent));
        well->setIcon(QIcon(swatch));
        // Gives the colour as text such as "#ff0000", because the swatch alone says nothing to a
        // screen reader.
        well->setAccessibleDescription(color.isValid() ? color.name() : QString());
        well->setIconSize(swatch.size());
    }
}

void SettingsView::setListColor(const QString &key, const QColor &color)
{
    XQ_ASSERT_MAIN_THREAD();
    // Nothing is written for an invalid colour or for a key that has no well, so this method
    // cannot change an unrelated setting.
    if (!color.isValid() || !colorWell(key)) return;
    static const KeyedColorUnarchiveFromData transformer;
    // Stored in the form that colorSetting() reads back through the same transformer.
    setDefaultObject(key, transformer.reverseTransformedValue(QVariant::fromValue(color)));
    // The wells are not bound controls, so they are drawn again here. That has to follow the
    // store, as they read the colour from the settings.
    showColorWells();
    emit listColorsChanged();
}
