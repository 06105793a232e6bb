// Test programs that link the web views directly hand them to the windows the
// way the desktop program's module does:
//
//   void SetUp() override { TestSupport::useLinkedWebViews(); }
#pragma once

#include "UIHelpers/WebViewsModule.h"

namespace TestSupport {

inline void useLinkedWebViews()
{
    WebViews::setModuleLoader([](QString *) { return velkoraWebViewsModule(); });
}

} // namespace TestSupport
