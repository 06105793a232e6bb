/*
 * Asks repeatedly whether the program and its helper tool have Full Disk Access and accepts the
 * dialog once both do. A first check runs directly, then a chain of background checks follows,
 * each scheduling its successor and posting its result to the main thread, where applyCheck
 * updates the label, emits the signal and closes. Dialog and chain share only a cancelled flag
 * with its own reference count, so a check may still be running when the dialog is destroyed.
 */
#include "UIHelpers/MainWindow/Settings/HelperFDAPanelController.h"

#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Bundle.h"
#include "Platform/ServiceManagement.h"
#include "Platform/SystemFacts.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"
#include "UIHelpers/Blocks/TextViewHelper.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// These tokens serve as link targets in the two texts. A click hands them back through
// linkActivated, and addressForToken compares them whole, so the real address is put together only
// at the click.
const QString kFAQToken = QStringLiteral("Open FAQ -> FULL-DISK-ACCESS");
const QString kVideoToken = QStringLiteral("Open Explanation Video -> FULL-DISK-ACCESS");
const QString kPrivacyPane = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");

} // namespace

// ---- the drag

FullDiskAccessDragProxyView::FullDiskAccessDragProxyView(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("fullDiskAccessDragProxyView"));
    setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(64, 64));
    setToolTip(localized(QStringLiteral("Drag this icon into the 'Full Disk Access' list")));
    setAccessibleName(toolTip());
    setCursor(Qt::OpenHandCursor);
}

QList<QUrl> FullDiskAccessDragProxyView::draggedURLs()
{
    return {QUrl::fromLocalFile(Platform::SMPrivilegedToolPath(HelperNames::label())),
            QUrl::fromLocalFile(Platform::Bundle::main()->bundlePath())};
}

// The drag starts at the press itself, without waiting for the pointer to move some distance.
// Other buttons keep the label's normal handling.
void FullDiskAccessDragProxyView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    // Ownership passes on: the drag takes over the mime data, and Qt deletes the drag object when
    // it is done.
    auto *data = new QMimeData;
    data->setUrls(draggedURLs());
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(pixmap());
    // Copy when dropped outside the program; inside it the drop is refused by every view.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// ---- the sheet

QUrl HelperFDAPanelController::addressForToken(const QString &token)
{
    QString site = CGIInfoHelper::websiteURL().toString();
    // Without the slash the host or last folder would run into "velkora/".
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    if (token == kFAQToken) return QUrl(site + QStringLiteral("velkora/faq.html#FULLDISKACCESS"));
    if (token == kVideoToken) return QUrl(site + QStringLiteral("velkora/video-explanation-fulldiskaccess-ventura.mp4"));
    // An unknown token gives an empty address, which linkClicked turns into false without opening
    // anything.
    return QUrl();
}

HelperFDAPanelController::HelperFDAPanelController(QWidget *parent)
    : QDialog(parent)
    , explanationTextField(new QLabel)
    , subtitleTextView(new QLabel)
    , helpTextView(new QLabel)
    , checkStatusField(new QLabel)
{
    setObjectName(QStringLiteral("HelperFDAPanel"));
    setWindowTitle(localized(QStringLiteral("Full Disk Access")));
    setWindowModality(Qt::WindowModal);
    explanationTextField->setObjectName(QStringLiteral("explanationTextField"));
    subtitleTextView->setObjectName(QStringLiteral("subtitleTextView"));
    helpTextView->setObjectName(QStringLiteral("helpTextView"));
    checkStatusField->setObjectName(QStringLiteral("checkStatusField"));
    for (QLabel *label : {explanationTextField, subtitleTextView, helpTextView, checkStatusField}) label->setWordWrap(true);

    explanationTextField->setText(localized(QStringLiteral(
        "1.\n\n2. Drag the Velkora Helper icon from below into the 'Full Disk Access' table\n\n3. Enter the Admin-password or use "
        "'Touch ID' when prompted\n\n4. Choose 'Later' when asked whether to quit Velkora")));
    TextViewHelper::getAttributedStringForText(
        localized(QStringLiteral("Full Disk Access will allow Velkora to directly update apps delivered as packages (.PKG) and to update "
                                 "non-app software as well as apps stored on removable volumes reliably. Why?")),
        localized(QStringLiteral("Why?")), kFAQToken, subtitleTextView, Qt::AlignLeft)
        .setOn(subtitleTextView);
    TextViewHelper::getAttributedStringForText(localized(QStringLiteral("Need Help? Click Here!")), localized(QStringLiteral("Click Here!")),
                                               kVideoToken, subtitleTextView, Qt::AlignRight)
        .setOn(helpTextView);
    for (QLabel *label : {subtitleTextView, helpTextView})
        connect(label, &QLabel::linkActivated, this, [this](const QString &token) { linkClicked(token); });

    auto *openSettings = new QPushButton(localized(QStringLiteral("Open System Settings")));
    openSettings->setObjectName(QStringLiteral("openSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, [this] { openSettingsClicked(); });
    auto *cancel = new QPushButton(localized(QStringLiteral("Cancel")));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });

    auto *step1 = new QHBoxLayout;
    step1->addWidget(explanationTextField, 1);
    step1->addWidget(new FullDiskAccessDragProxyView);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(openSettings);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    // This is the one layout created on the dialog itself. Adding the two rows to it gives their
    // parentless widgets, the drag icon among them, the dialog as owner.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(subtitleTextView);
    layout->addLayout(step1);
    layout->addWidget(checkStatusField);
    layout->addWidget(helpTextView);
    layout->addLayout(buttons);
    resize(560, 360);
    fitToScreen(this);
}

// Ends the chain at its next run. The chain holds its own reference to the flag and can still read
// it after the dialog is gone.
HelperFDAPanelController::~HelperFDAPanelController() { m_shared->cancelled.store(true); }

void HelperFDAPanelController::begin()
{
    XQ_ASSERT(PrivilegedInstallHelper::isNeedingFDA());
    checkForSuccess();
}

namespace {

// One check: the helper tool is asked again, then both answers are read.
std::pair<bool, bool> fullDiskAccessNow()
{
    PrivilegedInstallHelper::recheckWorkingInstallation();
    return {Platform::SystemFacts::hasFullDiskAccess(), PrivilegedInstallHelper::isHavingFDA()};
}

} // namespace

// Each call starts a chain of its own, so a second call while one is running would double the
// checks.
void HelperFDAPanelController::checkForSuccess()
{
    // The first attempt on the main thread, the later ones in the background, one at a time.
    const auto [program, helper] = fullDiskAccessNow();
    applyCheck(program, helper);
    // Tested after applyCheck because that emits checked(), and a slot may have cancelled the
    // sheet in the meantime.
    if ((program && helper) || cancelClicked()) return;
    const std::shared_ptr<Shared> shared = m_shared;
    // The background block only carries this pointer along; it is tested and used on the main
    // thread, where the dialog lives.
    const QPointer<HelperFDAPanelController> self(this);
    auto next = std::make_shared<std::function<void()>>();
    // The function captures itself weakly. A strong pointer inside its own closure would form a
    // cycle and the function would never be freed.
    const std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [shared, self, weakNext] {
        // Cancelling takes effect here, at the start of the next run. A check that is already past
        // this line still finishes and posts its result.
        if (shared->cancelled.load()) return;
        const auto [p, h] = fullDiskAccessNow();
        // The values are copied by name because structured bindings cannot be captured directly
        // before C++20.
        dispatch_async_main([self, p = p, h = h] {
            if (self) self->applyCheck(p, h);
        });
        // The next check is scheduled only after this one has ended, so checks never overlap
        // within a chain. If one takes 0.3 seconds, the next begins about 1.3 seconds after it
        // began.
        if (p && h) return;
        // The running block holds the chain; the next one takes it over.
        if (const auto again = weakNext.lock()) dispatch_after_back([again] { (*again)(); }, 1.0f);
    };
    // From here the pending block is the sole owner of the function. When a run schedules no
    // successor, the last reference goes and the chain is freed.
    dispatch_after_back([next] { (*next)(); }, 1.0f);
}

// Touches widgets, so it must run on the main thread. A result may arrive after the user has
// cancelled: the label and the signal still follow it, but the flag keeps accept() from overriding
// the rejection. The flag is read after the signal, so a slot that cancels also prevents the
// closing.
void HelperFDAPanelController::applyCheck(bool programHasAccess, bool helperHasAccess)
{
    const auto yesNo = [](bool value) { return localized(value ? QStringLiteral("yes") : QStringLiteral("not yet")); };
    checkStatusField->setText(makeLocalizedString("Checking once a second: Full Disk Access of Velkora: %@, of its helper tool: %@",
                                                  yesNo(programHasAccess), yesNo(helperHasAccess)));
    emit checked(programHasAccess, helperHasAccess);
    if (programHasAccess && helperHasAccess && !cancelClicked()) accept();
}

void HelperFDAPanelController::openSettingsClicked() { Platform::Workspace::sharedWorkspace()->openURL(QUrl(kPrivacyPane)); }

void HelperFDAPanelController::cancelButtonClicked()
{
    // Set before reject(), so that slots run by the rejection already see cancelClicked() as true.
    m_shared->cancelled.store(true);
    reject();
}

bool HelperFDAPanelController::linkClicked(const QString &token)
{
    const QUrl address = addressForToken(token);
    if (address.isEmpty()) return false;
    Platform::Workspace::sharedWorkspace()->openURL(address);
    return true;
}
