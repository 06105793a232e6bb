#include "Platform/OpenPanel.h"

#include "Platform/HookSlot.h"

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

QString OpenPanel::runModal(const OpenPanelRequest &request)
{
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
