// The desktop workspace: opening URLs and files with their handlers.
#pragma once

#include <QUrl>

namespace Platform {

class Workspace {
public:
    static Workspace *sharedWorkspace();

    // Hands the URL to the desktop's handler (xdg-open). Only http, https, mailto
    // and file URLs are opened. False when no handler could be started.
    bool openURL(const QUrl &url) const;
};

} // namespace Platform
