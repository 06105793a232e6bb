// Calls of the delegate whose windows and jobs are not built yet. Start-up and
// the menus already make these calls; each does nothing (or the least that lets
// start-up go on) until the piece that fills it in replaces its body here.
#include "Shell/AppDelegate.h"

// Jobs.
QWidget *AppDelegate::makeStatusItemPopover() { return nullptr; }
