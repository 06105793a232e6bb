// Linked into the test programs that show web pages in the windows: the web
// views are part of the program, and the windows get them as the desktop
// program gets them from its module.
#include "UIHelpers/WebViews/WebViewsModule.h"

namespace {

const bool kLinkedWebViews = [] {
    WebViews::setModuleLoader([](QString *) { return VELKORA_WEB_VIEWS_MODULE_ENTRY(); });
    return true;
}();

} // namespace
