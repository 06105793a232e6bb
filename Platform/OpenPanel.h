// The panels in which the user chooses a folder (or file) to open, or where to
// save a file.
//
// Windowed programs install file dialogs (WidgetAlertPresenter::install); tests
// install answers of their own. Without a presenter a panel answers as if the
// user had cancelled it.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

struct OpenPanelRequest {
    QString directory;            // where the panel starts
    QString message;              // shown above the list; empty: none
    bool canChooseDirectories = true;
    bool canChooseFiles = false;
    // Only applications can be chosen: a bundle folder whose name ends in ".app".
    // Choosing another folder opens it instead, as the panel does with folders.
    bool applicationsOnly = false;
};

// Whether `path` is something the panel of `request` hands back when chosen.
bool openPanelTakes(const OpenPanelRequest &request, const QString &path);

class OpenPanel {
public:
    // The chosen path; null when the user cancelled. Main thread; blocks until the
    // panel closes.
    using Presenter = std::function<QString(const OpenPanelRequest &request)>;
    static QString runModal(const OpenPanelRequest &request);
    // Replaces the process's panel; an empty function removes it.
    static void setPresenter(Presenter presenter);
};

struct SavePanelRequest {
    QString directory;            // where the panel starts; empty: the home folder
    QString fileName;             // the name it proposes
    bool extensionHidden = false; // the proposed name is shown without its extension
};

class SavePanel {
public:
    // The chosen path; null when the user cancelled. Main thread; blocks until the
    // panel closes.
    using Presenter = std::function<QString(const SavePanelRequest &request)>;
    static QString runModal(const SavePanelRequest &request);
    // Replaces the process's panel; an empty function removes it.
    static void setPresenter(Presenter presenter);
};

} // namespace Platform
