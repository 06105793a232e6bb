/*
 * Shows a window with four rows, runs one network check per row and paints the outcome as a badge
 * and a text. The constructor builds the rows and testConnection() starts the checks. Each check
 * blocks on the background queue, then posts its result to the main thread, where setRow() fills
 * the row and emits rowFinished. The feed check also writes progress lines into a FeedStatus,
 * which the window and the worker share under its mutex and miClicked() shows on request.
 * testConnection() leaves the old pictures and texts in place, so a caller who wants them gone
 * first calls reset().
 */
#include "Shell/ConnectionTestHelper.h"

#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/Workspace.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// The side of a badge in logical points; the pictures hold twice as many pixels per side, 64 for
// 32.
constexpr int kImageSide = 32;

// A round badge: a white tick on green, or a white cross on red.
QImage drawStatusImage(bool success)
{
    // The coordinates below are in the 32-point square; painter.scale() maps them to the 64 x 64
    // pixels, so the point (16, 16) lands on pixel (32, 32).
    const int scale = 2;
    QImage image(kImageSide * scale, kImageSide * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so the corners around the disc must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(success ? QColor(52, 168, 83) : QColor(219, 55, 46));
    // The disc spans 1 to 31, which leaves one point on each side for the smoothed edge.
    painter.drawEllipse(QRectF(1, 1, kImageSide - 2, kImageSide - 2));
    QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (success) {
        QPainterPath tick;
        tick.moveTo(9, 16.5);
        tick.lineTo(14, 21.5);
        tick.lineTo(23, 11);
        painter.drawPath(tick);
    } else {
        painter.drawLine(QPointF(11, 11), QPointF(21, 21));
        painter.drawLine(QPointF(21, 11), QPointF(11, 21));
    }
    painter.end();
    // The ratio is set only after the painter has ended. A painter opened on an image with ratio 2
    // scales by itself, and together with painter.scale() the badge would come out twice too
    // large.
    image.setDevicePixelRatio(scale);
    return image;
}

QLabel *makeImageView(QWidget *parent, const QString &name)
{
    auto *view = new QLabel(parent);
    view->setObjectName(name);
    // The fixed size keeps the column's width while a row has no picture, so the texts don't jump
    // when the badges arrive.
    view->setFixedSize(kImageSide, kImageSide);
    return view;
}

QLabel *makeRowLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Lets the user select and copy a result, for example into a support message.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(360);
    return label;
}

QPushButton *makeRowButton(QWidget *parent, const QString &title, const QString &name, const QString &accessibleName)
{
    auto *button = new QPushButton(shownAsWritten(title), parent);
    button->setObjectName(name);
    // Three of the buttons share the title "Open in Browser"; the accessible name tells a screen
    // reader which service each one belongs to.
    button->setAccessibleName(accessibleName);
    return button;
}

} // namespace

// Qt::Window keeps this a window of its own even with a parent. The engine may be null or go away
// earlier, which the QPointer notices. The feed status exists from the start, so
// appCastConnectionStatus() has a mutex to lock before any test has run.
ConnectionTestHelper::ConnectionTestHelper(Velkora *engine, QWidget *parent)
    : QWidget(parent, Qt::Window), m_engine(engine), m_feedStatus(std::make_shared<FeedStatus>())
{
    setObjectName(QStringLiteral("ConnectionTestWindow"));
    setWindowTitle(localized(QStringLiteral("Connection Test")));
    // Only a default: testConnection() copies the function when it starts, so a replacement must
    // be set before that call.
    random = [](int low, int high) { return generateRandomIntBetween(low, high); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    auto *title = new QLabel(localized(QStringLiteral("Connection Test")), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(titleFont.pointSize() + 5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *intro = new QLabel(localized(QStringLiteral("Velkora checks whether your Mac reaches the services it needs to find and install updates.")), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(12);
    const QString open = localized(QStringLiteral("Open in Browser"));
    GHIV = makeImageView(this, QStringLiteral("GHIV"));
    GHL = makeRowLabel(this, QStringLiteral("GHL"));
    ghButton = makeRowButton(this, open, QStringLiteral("ghButton"), localized(QStringLiteral("Open the backend's check in the browser")));
    VKIV = makeImageView(this, QStringLiteral("VKIV"));
    VKL = makeRowLabel(this, QStringLiteral("VKL"));
    vkButton = makeRowButton(this, open, QStringLiteral("vkButton"), localized(QStringLiteral("Open the website's test page in the browser")));
    MASIV = makeImageView(this, QStringLiteral("MASIV"));
    MASL = makeRowLabel(this, QStringLiteral("MASL"));
    masButton = makeRowButton(this, open, QStringLiteral("masButton"), localized(QStringLiteral("Open the App Store lookup in the browser")));
    APIV = makeImageView(this, QStringLiteral("APIV"));
    APL = makeRowLabel(this, QStringLiteral("APL"));
    apButton = makeRowButton(this, localized(QStringLiteral("Details…")), QStringLiteral("apButton"),
                             localized(QStringLiteral("Vendor appcast feeds connection status")));
    // The list fixes the order from top to bottom: backend, website, App Store, feeds. Each tuple
    // keeps a picture, its text and its button on the same grid row.
    const QList<std::tuple<QLabel *, QLabel *, QPushButton *>> rows = {
        {GHIV, GHL, ghButton}, {VKIV, VKL, vkButton}, {MASIV, MASL, masButton}, {APIV, APL, apButton}};
    int row = 0;
    for (const auto &[image, label, button] : rows) {
        grid->addWidget(image, row, 0, Qt::AlignVCenter);
        grid->addWidget(label, row, 1);
        grid->addWidget(button, row, 2, Qt::AlignVCenter);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch();

    connect(vkButton, &QPushButton::clicked, this, &ConnectionTestHelper::vkClicked);
    connect(ghButton, &QPushButton::clicked, this, &ConnectionTestHelper::ghClicked);
    connect(masButton, &QPushButton::clicked, this, &ConnectionTestHelper::masClicked);
    connect(apButton, &QPushButton::clicked, this, &ConnectionTestHelper::miClicked);
    resize(620, 340);
    fitToScreen(this);
}

ConnectionTestHelper::~ConnectionTestHelper() = default;

// A picture already known under the name wins. Otherwise the badge is drawn and registered under
// that name for the next lookup.
QImage ConnectionTestHelper::statusImage(bool success)
{
    const QString name = success ? QStringLiteral("success") : QStringLiteral("failure");
    QImage image = imageNamed(name);
    if (image.isNull()) {
        image = drawStatusImage(success);
        setImageName(image, name);
    }
    return image;
}

// This stops no running check: an answer that arrives later still fills its row.
void ConnectionTestHelper::reset()
{
    for (QLabel *image : {VKIV, GHIV, APIV, MASIV}) {
        image->clear();
        image->setProperty(kImageNameProperty, QString());
    }
    for (QLabel *label : {VKL, GHL, APL, MASL}) label->setText(localized(QStringLiteral("please wait…")));
}

void ConnectionTestHelper::setRow(QLabel *image, QLabel *label, const ConnectionTest::Result &result)
{
    // The picture is brought to 64 pixels whatever its source size and then marked with ratio 2,
    // so a 128 x 128 image also shows as 32 x 32 points.
    QPixmap picture = QPixmap::fromImage(statusImage(result.success)
                                             .scaled(kImageSide * 2, kImageSide * 2, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
    picture.setDevicePixelRatio(2);
    image->setPixmap(picture);
    image->setProperty(kImageNameProperty, result.success ? QStringLiteral("success") : QStringLiteral("failure"));
    image->setAccessibleName(result.success ? localized(QStringLiteral("success")) : localized(QStringLiteral("failure")));
    label->setText(result.text);
    // Emitted last, so a receiver finds the row's picture, property and text already set; the
    // label identifies the row.
    emit rowFinished(label);
}

void ConnectionTestHelper::testConnection()
{
    QPointer<ConnectionTestHelper> self(this);
    // The workers get a copy of the limits, so they don't read a member of the window from another
    // thread.
    const ConnectionTest::TimeOuts limits = timeOuts;
    // The checks block on the network; each hands its answer to the main thread.
    const auto run = [self](std::function<ConnectionTest::Result()> check, QLabel *image, QLabel *label) {
        // The worker only carries the QPointer and the two label pointers. They are used on the
        // main thread alone, where widgets are destroyed, so the window can't vanish between the
        // test of self and setRow(). The labels are children of the window and live as long as
        // self does.
        dispatch_async_back([self, check = std::move(check), image, label] {
            const ConnectionTest::Result result = check();
            dispatch_async_main([self, result, image, label] {
                if (self) self->setRow(image, label, result);
            });
        });
    };
    run([limits] { return ConnectionTest::checkBackend(limits); }, GHIV, GHL);
    run([limits] { return ConnectionTest::checkWebsite(limits); }, VKIV, VKL);
    run([limits] { return ConnectionTest::checkAppStore(limits); }, MASIV, MASL);

    // The feeds: a new status text; the list and configuration as they are now.
    auto status = std::make_shared<FeedStatus>();
    // The status is replaced, not emptied: a feed check still running from an earlier call keeps
    // its own object through its shared_ptr, and its lines don't mix with the new ones. The mutex
    // guards the text, not this pointer, which is changed on the main thread.
    m_feedStatus = status;
    // The list and the configuration are fetched here so that the worker needs no access to the
    // engine. Without an engine they are empty and null, and the check still runs.
    const QList<std::shared_ptr<AppInfo>> apps = m_engine ? m_engine->allAppInfos() : QList<std::shared_ptr<AppInfo>>();
    const std::shared_ptr<ConfigFile> configFile = m_engine ? m_engine->configFile() : nullptr;
    const ConnectionTest::RandomNumber randomNumber = random;
    run(
        [limits, status, apps, configFile, randomNumber] {
            const QStringList urls = ConnectionTest::collectFeedURLs(apps, configFile, randomNumber);
            return ConnectionTest::checkVendorFeeds(urls, limits, [status](const QString &line) {
                QMutexLocker lock(&status->mutex);
                status->text += line;
            });
        },
        APIV, APL);
}

QString ConnectionTestHelper::appCastConnectionStatus() const
{
    // Returns a copy taken under the lock; during a running feed check it holds the lines written
    // so far.
    QMutexLocker lock(&m_feedStatus->mutex);
    return m_feedStatus->text;
}

void ConnectionTestHelper::vkClicked() { Platform::Workspace::sharedWorkspace()->openURL(ConnectionTest::websitePageURL()); }

void ConnectionTestHelper::ghClicked() { Platform::Workspace::sharedWorkspace()->openURL(ConnectionTest::backendCheckURL()); }

void ConnectionTestHelper::masClicked()
{
    Platform::Workspace::sharedWorkspace()->openURL(ConnectionTest::appStoreLookupURL());
}

void ConnectionTestHelper::miClicked()
{
    UserMessage message;
    message.identifier = QStringLiteral("VendorFeedsConnectionStatus");
    message.title = localized(QStringLiteral("Vendor appcast feeds connection status"));
    message.text = appCastConnectionStatus();
    message.button = localized(QStringLiteral("OK"));
    userInteraction()->showMessage(message);
}
