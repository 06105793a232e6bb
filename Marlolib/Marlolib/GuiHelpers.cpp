// The helpers of SmallHelpers.h and Alerts.h that need Qt Gui (a colour, alerts
// with an icon of their own, the height of a text laid out), in an object of their
// own: a program without windows takes none of them and loads no GUI library.
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/SmallHelpers.h"

#include <QFont>
#include <QStringList>
#include <QTextLayout>

#include <utility>

namespace marlo {

QColor makeColor(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

int alert_customicon(const QString &title, const QString &message, const AlertButtonTitle &firstButton,
                     const AlertButtonTitle &secondButton, const QString &thirdButton, const QImage &icon)
{
    return _alert_withicon(title, message, firstButton, secondButton, thirdButton, icon.isNull() ? QVariant() : QVariant(icon));
}

void alert_nonmodal_customicon_block(const QString &title, const QString &message, const QString &button,
                                     const QImage &icon, std::function<void()> done)
{
    _alert_nonmodal_withicon(title, message, button, icon.isNull() ? QVariant() : QVariant(icon), std::move(done));
}

double _attributedStringHeightForWidth(const QString &text, const QFont &font, double width)
{
    if (text.isEmpty()) return 0;
    // One layout per paragraph; a final line break adds an empty paragraph, which
    // is the extra line fragment that does not count.
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    if (paragraphs.size() > 1 && paragraphs.last().isEmpty()) paragraphs.removeLast();
    double height = 0;
    for (const QString &paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
    }
    return height;
}

} // namespace marlo
