// The panel in which the user chooses a folder (or file) to open.
//
// Windowed programs install a file dialog (WidgetAlertPresenter::install); tests
// install an answer of their own. Without a presenter the panel answers as if
// the user had cancelled it.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

struct OpenPanelRequest {
    QString directory;            // where the panel starts
    QString message;              // shown above the list; empty: none
    bool canChooseDirectories = true;
    bool canChooseFiles = false;
};

class OpenPanel {
public:
    // The chosen path; null when the user cancelled. Main thread; blocks until the
    // panel closes.
    using Presenter = std::function<QString(const OpenPanelRequest &request)>;
    static QString runModal(const OpenPanelRequest &request);
    // Replaces the process's panel; an empty function removes it.
    static void setPresenter(Presenter presenter);
};

} // namespace Platform
