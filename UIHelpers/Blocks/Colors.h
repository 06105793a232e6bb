// The fixed colours of the windows, in one place. Everything else takes its
// colours from the palette; these stay the same in light and dark palettes
// unless a function below says otherwise.
#pragma once

#include <QColor>
#include <QString>

namespace Colors {

// The colour of the application's resources under that name (an invalid colour
// for an unknown name). "xqLabelColorDark": explanatory texts, dark grey on a
// light palette and light grey on a dark one. "BackgroundColor": the dark ground
// of the menu-bar popover's messages.
QColor namedColor(const QString &name);

// The platform's red for warnings and red links.
QColor systemRed();

// Scan-progress overlay.
inline QColor scanOverlayBackground() { return QColor::fromRgbF(1, 1, 1, 0.9); }
inline QColor scanBarBorder() { return QColor(170, 170, 170); }
inline QColor scanBarBackground() { return QColor(237, 237, 237); }
inline QColor scanBarFill() { return QColor(183, 183, 183); }
inline QColor scanSpinnerLines() { return QColor(90, 90, 90); }

// The help bubble over the update-progress sheet.
inline QColor helpBubbleFill() { return QColor::fromRgbF(0.984f, 0.984f, 0.984f, 1); }
inline QColor helpBubbleBorder() { return QColor::fromRgbF(0.813f, 0.813f, 0.813f, 1); }

// The grey look of the update button ("Cancel Update").
inline QColor greyButtonFill() { return QColor(222, 222, 222); }
inline QColor greyButtonBorder() { return QColor(178, 178, 178); }
inline QColor greyButtonText() { return QColor(60, 60, 60); }

// The popover's update buttons (ColoredToggleButton): the ground, its rim, and
// the title in white at 0.6.
inline QColor coloredButtonFill() { return QColor(44, 46, 50); }
inline QColor coloredButtonBorder() { return QColor(24, 25, 28); }
inline QColor popoverButtonTitle() { return QColor::fromRgbF(1, 1, 1, 0.6f); }

// The application badges of the name cell (background of each pill; text white).
inline QColor badgeIntel() { return QColor(0, 113, 197); }
inline QColor badgeARM() { return QColor(88, 86, 214); }
inline QColor badge64Bit() { return QColor(120, 120, 128); }
inline QColor badge32Bit() { return QColor(230, 126, 34); }
inline QColor badgeAppStore() { return QColor(0, 122, 255); }
inline QColor badgeDiscontinued() { return QColor(200, 50, 50); }

} // namespace Colors
