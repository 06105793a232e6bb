#include "UIHelpers/Blocks/Colors.h"

#include "Platform/Application.h"

namespace Colors {

QColor namedColor(const QString &name)
{
    if (name == QLatin1String("xqLabelColorDark"))
        return Platform::Application::effectiveAppearanceIsDark() ? QColor(214, 214, 214) : QColor(64, 64, 64);
    // Under the popover's light message texts, in both appearances.
    if (name == QLatin1String("BackgroundColor")) return QColor(44, 46, 50);
    return QColor();
}

QColor systemRed()
{
    return QColor(224, 44, 38);
}

} // namespace Colors
