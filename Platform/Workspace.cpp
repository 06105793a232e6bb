#include "Platform/Workspace.h"

#include <QProcess>
#include <QStringList>

namespace Platform {

Workspace *Workspace::sharedWorkspace()
{
    static Workspace ws;
    return &ws;
}

bool Workspace::openURL(const QUrl &url) const
{
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("file")};
    if (!url.isValid() || !allowed.contains(url.scheme().toLower())) return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace Platform
