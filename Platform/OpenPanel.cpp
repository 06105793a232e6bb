/*
 * Hands a request for an open or save dialog to the installed presenter. Each kind of panel has a
 * slot of its own, so replacing one presenter leaves the other in place.
 */
#include "Platform/OpenPanel.h"

#include "Platform/HookSlot.h"

#include <QFileInfo>

namespace Platform {

namespace {

HookSlot<OpenPanel::Presenter> &presenterSlot()
{
    static HookSlot<OpenPanel::Presenter> slot;
    return slot;
}

HookSlot<SavePanel::Presenter> &savePresenterSlot()
{
    static HookSlot<SavePanel::Presenter> slot;
    return slot;
}

} // namespace

bool openPanelTakes(const OpenPanelRequest &request, const QString &path)
{
    const QFileInfo item(path);
    if (!item.exists()) return false;
    // The length test refuses a folder named just ".app", while "A.app" with its five characters
    // passes.
    if (request.applicationsOnly)
        return item.isDir() && item.fileName().endsWith(QLatin1String(".app"), Qt::CaseInsensitive) && item.fileName().size() > 4;
    return item.isDir() ? request.canChooseDirectories : request.canChooseFiles;
}

QString OpenPanel::runModal(const OpenPanelRequest &request)
{
    // Calls through a local function object, so the one being run stays alive if the slot is
    // changed while the panel is open.
    const Presenter presenter = presenterSlot().get();
    return presenter ? presenter(request) : QString();
}

void OpenPanel::setPresenter(Presenter presenter) { presenterSlot().set(std::move(presenter)); }

QString SavePanel::runModal(const SavePanelRequest &request)
{
    const Presenter presenter = savePresenterSlot().get();
    return presenter ? presenter(request) : QString();
}

void SavePanel::setPresenter(Presenter presenter) { savePresenterSlot().set(std::move(presenter)); }

} // namespace Platform
