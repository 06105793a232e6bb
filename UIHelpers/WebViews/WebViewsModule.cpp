// The web views' module: hands the program the makers of its web views. The
// module is loaded into the desktop program on the first web view and takes
// everything else it needs from the program itself.
#include "UIHelpers/WebViews/WebViewsModule.h"

#include "UIHelpers/WebViews/DiscoverWebView.h"
#include "UIHelpers/WebViews/ReleasenotesWebView.h"

namespace {

ReleaseNotesView *makeReleaseNotesView(QWidget *parent) { return new ReleasenotesWebView(parent); }

DiscoverView *makeDiscoverView(QWidget *parent) { return new DiscoverWebView(parent); }

} // namespace

extern "C" Q_DECL_EXPORT const WebViewsModule *VELKORA_WEB_VIEWS_MODULE_ENTRY()
{
    static const WebViewsModule module{makeReleaseNotesView, makeDiscoverView};
    return &module;
}
