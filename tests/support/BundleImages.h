// The pictures of the built bundle for a test program of the windows. A test
// program runs outside the bundle, so imageNamed finds nothing of its own; with
// useBundleImages() every image among Velkora.app's resources answers
// imageNamed, and "AppIcon" is the application's icon, as the program's start
// makes it. (Header only: the programs that include it link the windows' library.)
#pragma once

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Platform/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace TestSupport {

inline QString bundleResourcesDir() { return QStringLiteral(VELKORA_APP_DIR "/Contents/Resources"); }

inline void useBundleImages()
{
    const QDir resources(bundleResourcesDir());
    for (const QString &file : resources.entryList({QStringLiteral("*.png")}, QDir::Files))
        marlo::setImageName(QImage(resources.filePath(file)), QFileInfo(file).completeBaseName());
    Platform::Application::setApplicationIconImage(QImage(resources.filePath(QStringLiteral("AppIcon.png"))));
}

} // namespace TestSupport
