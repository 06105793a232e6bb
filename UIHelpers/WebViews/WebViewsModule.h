// The web views' module's entry (WebViews::kModuleSymbol). A program that links
// the web views directly hands them over with it:
//
//   WebViews::setModuleLoader([](QString *) { return velkoraWebViewsModule(); });
#pragma once

#include "UIHelpers/InfoPanels/WebViews.h"

extern "C" const WebViewsModule *VELKORA_WEB_VIEWS_MODULE_ENTRY();
