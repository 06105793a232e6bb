// The crash helper: shows the fatal error of another program of ours and offers
// to mail its problem report to support.
//
//   Tessivane <argument>
//
// The argument is the lower-case hexadecimal text of the UTF-8 bytes of a compact
// JSON object with the texts "title", "message" and "mailto". Without a display
// the error is shown on the terminal.
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Workspace.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// The report's texts; false when the argument is not one.
bool readArgument(const char *argument, QJsonObject *report)
{
    const QByteArray hex(argument);
    static const QRegularExpression lowerHex(QStringLiteral("^(?:[0-9a-f]{2})+$"));
    if (!lowerHex.match(QString::fromLatin1(hex)).hasMatch()) return false;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromHex(hex), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) return false;
    *report = json.object();
    for (const char *key : {"title", "message", "mailto"})
        if (!report->value(QLatin1String(key)).isString()) return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (Platform::Application::canShowWindows()) {
        app = std::make_unique<QApplication>(argc, argv);
        WidgetAlertPresenter::install();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QJsonObject report;
    if (argc != 2 || !readArgument(argv[1], &report)) {
        std::fprintf(stderr, "usage: Tessivane <hexadecimal JSON report>\n");
        return 2;
    }
    const Platform::Bundle *bundle = Platform::Bundle::main();
    Platform::AlertRequest request;
    request.title = report.value(QStringLiteral("title")).toString();
    request.message = report.value(QStringLiteral("message")).toString();
    request.style = Platform::AlertStyle::Critical;
    request.buttons = {bundle->localizedString(QStringLiteral("Send to support")), bundle->localizedString(QStringLiteral("Quit"))};
    const Platform::AlertResponse answer = Platform::AlertPresenter::current()->present(request);
    if (answer.button == 1000) {
        // Only a mail link is handed on, whatever the argument says.
        const QUrl mail = QUrl::fromEncoded(report.value(QStringLiteral("mailto")).toString().toLatin1(), QUrl::StrictMode);
        if (mail.isValid() && mail.scheme() == QLatin1String("mailto")) Platform::Workspace::sharedWorkspace()->openURL(mail);
    }
    return 0;
}
