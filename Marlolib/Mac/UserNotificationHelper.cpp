/*
 * Posts notifications to the platform's notification centre and answers its callbacks. The full
 * displayUserNotification stores the mode in the request's user info, and willPresentNotification
 * reads it back from there, so no list of pending notifications is kept. A press on the update
 * button arrives in didReceiveNotificationResponse, which calls the installed handler. That
 * handler is static state behind a mutex, apart from the instance, while `enabled` is an atomic
 * flag of the instance. sharedInstance has to run before callbacks can arrive, since it registers
 * the delegate.
 */
#include "Marlolib/Mac/UserNotificationHelper.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Application.h"
#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"

#include <QDataStream>
#include <QIODevice>
#include <QUuid>

#include <mutex>

using namespace marlo;

const QString UserNotificationHelper::kUpdateCategoryIdentifier = QStringLiteral("APP_UPDATE");
const QString UserNotificationHelper::kUpdateActionIdentifier = QStringLiteral("UPDATE_ACTION");
const QString UserNotificationHelper::kSettingsKey = QStringLiteral("settings");
const QString UserNotificationHelper::kBundleIdentifierKey = QStringLiteral("bundleIdentifier");
const QString UserNotificationHelper::kPathKey = QStringLiteral("path");

namespace {

// Guards g_updateActionHandler, which is set, tested and copied only while this is held.
std::mutex g_handlerMutex;
UserNotificationHelper::UpdateActionHandler g_updateActionHandler;

QString newUUIDString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The PNG file of a picture held in a variant; empty for none or a null image.
// A QImage streams itself as a marker (0 for a null image, else 1) and then its
// PNG file: written through the variant's type, this needs no GUI library of its
// own, and a program without windows never holds a picture to write.
QByteArray pngOfImage(const QVariant &image)
{
    if (image.typeId() != QMetaType::QImage) return {};
    QByteArray streamed;
    QDataStream out(&streamed, QIODevice::WriteOnly);
    if (!image.metaType().save(out, image.constData()) || out.status() != QDataStream::Ok) return {};
    // QDataStream writes big-endian by default, so the marker 1 is the bytes 0, 0, 0, 1. The
    // explicit lengths are needed because the marker's zero bytes would otherwise end the literal.
    static const QByteArray kMarker("\0\0\0\1", 4), kSignature("\x89PNG\r\n\x1a\n", 8);
    // A null image fails on the marker; data that is not a PNG fails on the signature and gives no
    // attachment.
    if (!streamed.startsWith(kMarker) || streamed.mid(4, kSignature.size()) != kSignature) return {};
    return streamed.mid(4);
}

// Writes the icon as a PNG file for the notification; empty when there is no
// image to write, *error set when writing failed.
QString writeIconAttachment(const QVariant &icon, QString *error)
{
    const QByteArray png = pngOfImage(icon);
    if (png.isEmpty()) return QString();
    // A fresh UUID in the name keeps one notification's icon from overwriting another's.
    const QString path = Platform::temporaryDirectory() + QStringLiteral("/velkoraAppIcon-%1.png").arg(newUUIDString());
    // A result of 0 means success; another value is an error code turned into text for the caller.
    if (const int err = Platform::writeFileAtomically(path, png)) {
        *error = Platform::errorText(err);
        return QString();
    }
    return path;
}

} // namespace

UserNotificationHelper::UserNotificationHelper() = default;

UserNotificationHelper *UserNotificationHelper::sharedInstance()
{
    // A static local is initialised once even when several threads ask together. The helper is not
    // deleted here, because the centre has been given its pointer.
    static UserNotificationHelper *instance = [] {
        auto *helper = new UserNotificationHelper;
        Platform::UserNotificationCenter::current()->setDelegate(helper);
        return helper;
    }();
    return instance;
}

void UserNotificationHelper::setupUserNotifications()
{
    Platform::UserNotificationCenter *center = Platform::UserNotificationCenter::current();
    const Platform::UserNotificationAction update{kUpdateActionIdentifier, localized(QStringLiteral("Update"))};
    center->setNotificationCategories({Platform::UserNotificationCategory{kUpdateCategoryIdentifier, {update}}});
    center->requestAuthorization([this](bool granted, const QString &error) {
        if (!error.isEmpty()) xq_log_level(3, "Error granting notification permissions: %@", error);
        // Only a refusal turns notifications off; an error text by itself is just logged.
        // Capturing `this` relies on the helper living as long as the program.
        if (!granted) setEnabled(false);
    });
}

void UserNotificationHelper::displayUserNotification(const QString &title, const QString &body, quint8 settings)
{
    // The invalid QVariant means no icon: its type is not QImage, so pngOfImage returns nothing.
    displayUserNotification(title, body, QString(), QVariant(), QString(), settings, QVariantMap());
}

void UserNotificationHelper::displayUserNotification(const QString &title, const QString &body, const QString &subtitle,
                                                     const QVariant &icon, quint8 settings)
{
    displayUserNotification(title, body, subtitle, icon, QString(), settings, QVariantMap());
}

void UserNotificationHelper::displayUserNotification(const QString &title, const QString &body, const QString &subtitle,
                                                     const QVariant &icon, const QString &categoryIdentifier,
                                                     quint8 settings, const QVariantMap &userInfo)
{
    // Line breaks are stripped for the log only; the request below gets the texts unchanged.
    if (!subtitle.isEmpty())
        xq_log_level(3, "Notification: %@ - %@ - %@", strippedOfNewlines(title), strippedOfNewlines(body),
                     strippedOfNewlines(subtitle));
    else
        xq_log_level(3, "Notification: %@ - %@", strippedOfNewlines(title), strippedOfNewlines(body));
    // This check comes after the logging, so suppressed notifications still leave a trace.
    if (settings == 2 || !enabled()) return;

    QVariantMap info = userInfo;
    // Inserted into a copy of the caller's map, where it replaces a "settings" entry the caller
    // may have put there.
    info.insert(kSettingsKey, qint64(settings));

    Platform::UserNotificationRequest request;
    request.identifier = newUUIDString();
    request.content.title = title;
    request.content.body = body;
    if (!subtitle.isNull()) request.content.subtitle = subtitle;
    request.content.categoryIdentifier = categoryIdentifier;
    QString attachError;
    // The path is empty both without an icon and after a failed write; only the failure sets
    // attachError.
    request.content.attachmentPath = writeIconAttachment(icon, &attachError);
    if (!attachError.isEmpty()) XQ_ASSERT_INFO(false, attachError);
    request.content.userInfo = info;
    Platform::UserNotificationCenter::current()->addRequest(request, [](const QString &error) {
        if (!error.isEmpty()) xq_log_level(3, "Error scheduling notification: %@", error);
    });
}

bool UserNotificationHelper::hasUpdateActionHandler()
{
    std::lock_guard lock(g_handlerMutex);
    return bool(g_updateActionHandler);
}

void UserNotificationHelper::setUpdateActionHandler(UpdateActionHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_updateActionHandler = std::move(handler);
}

int UserNotificationHelper::willPresentNotification(const Platform::UserNotificationRequest &request)
{
    const QVariant mode = request.content.userInfo.value(kSettingsKey);
    // Mode 2 returns before posting, so it is not expected here. A request without the entry reads
    // as 0 and is shown.
    XQ_ASSERT(mode.toLongLong() != 2);
    if (mode.toLongLong() == 1 && Platform::Application::isActive()) return Platform::UserNotificationPresentationNone;
    // Asked again because `enabled` may have been switched off since the notification was posted.
    if (!enabled()) return Platform::UserNotificationPresentationNone;
    return Platform::UserNotificationPresentationBanner | Platform::UserNotificationPresentationList |
           Platform::UserNotificationPresentationBadge;
}

void UserNotificationHelper::didReceiveNotificationResponse(const Platform::UserNotificationResponse &response)
{
    // Both identifiers must match, so a click on the notification's body or an action of another
    // category does nothing.
    if (response.request.content.categoryIdentifier != kUpdateCategoryIdentifier ||
        response.actionIdentifier != kUpdateActionIdentifier)
        return;
    const QVariantMap &info = response.request.content.userInfo;
    UpdateActionHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        // The handler is copied under the lock and called after its release: a handler that
        // installs another one would otherwise deadlock on this non-recursive mutex.
        handler = g_updateActionHandler;
    }
    // A key missing from the user info reaches the handler as an empty string.
    if (handler) handler(info.value(kBundleIdentifierKey).toString(), info.value(kPathKey).toString());
}
