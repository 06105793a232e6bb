// The helpers of SmallHelpers.h and Alerts.h that need Qt Gui (a colour, alerts
// with an icon of their own, the height of a text laid out), in an object of their
// own: a program without windows takes none of them and loads no GUI library.
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/SmallHelpers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QRegularExpression>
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
    return _layOutMessageText(text, font, width).height;
}

namespace {

// Where the line that begins at `start` and was given `length` characters should
// end instead, when it breaks inside a word that fits on a line of its own: at
// that word's start. Otherwise -1.
int lineEndBeforeBrokenWord(const QString &paragraph, int start, int length, const QFontMetricsF &metrics, double width)
{
    const int end = start + length;
    if (length <= 0 || end >= paragraph.size() || paragraph.at(end - 1).isSpace() || paragraph.at(end).isSpace()) return -1;
    int wordStart = end;
    while (wordStart > start && !paragraph.at(wordStart - 1).isSpace()) --wordStart;
    if (wordStart == start) return -1;   // the word fills the line: it is wider than one
    int wordEnd = end;
    while (wordEnd < paragraph.size() && !paragraph.at(wordEnd).isSpace()) ++wordEnd;
    if (metrics.horizontalAdvance(paragraph.mid(wordStart, wordEnd - wordStart)) > width) return -1;
    return wordStart;
}

} // namespace

MessageTextLayout::MessageTextLayout() = default;
MessageTextLayout::MessageTextLayout(MessageTextLayout &&) noexcept = default;
MessageTextLayout &MessageTextLayout::operator=(MessageTextLayout &&) noexcept = default;
MessageTextLayout::~MessageTextLayout() = default;

MessageTextLayout _layOutMessageText(const QString &text, const QFont &font, double width)
{
    MessageTextLayout laidOut;
    if (text.isEmpty()) return laidOut;
    // One layout per paragraph; a final line break adds an empty paragraph, which
    // is the extra line fragment that does not count.
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    if (paragraphs.size() > 1 && paragraphs.last().isEmpty()) paragraphs.removeLast();
    const QFontMetricsF metrics(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString &paragraph : paragraphs) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font);
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            const int end = lineEndBeforeBrokenWord(paragraph, line.textStart(), line.textLength(), metrics, width);
            if (end > line.textStart()) line.setNumColumns(end - line.textStart(), width);
            line.setPosition(QPointF(0, laidOut.height));
            laidOut.height += line.height();
            static const QRegularExpression trailingBlanks(QStringLiteral("\\s+$"));
            laidOut.lines << paragraph.mid(line.textStart(), line.textLength()).remove(trailingBlanks);
        }
        layout->endLayout();
        laidOut.paragraphs.push_back(std::move(layout));
    }
    return laidOut;
}

} // namespace marlo
