#include "Marlolib/Mac/MessageLabel.h"

#include "Marlolib/Marlolib/Alerts.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace {

// The width a text of one line needs, without its margins.
int widestParagraph(const QString &text, const QFont &font)
{
    int widest = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n')))
        widest = std::max(widest, int(std::ceil(QFontMetricsF(font).horizontalAdvance(paragraph))));
    return widest;
}

} // namespace

MessageLabel::MessageLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList MessageLabel::shownLines() const
{
    return marlo::_layOutMessageText(text(), font(), contentsRect().width()).lines;
}

int MessageLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    return int(std::ceil(marlo::_layOutMessageText(text(), font(), textWidth).height)) + margins.top() + margins.bottom();
}

QSize MessageLabel::sizeHint() const
{
    // As wide as its longest paragraph, up to the width it has.
    const QMargins margins = contentsMargins();
    int width = widestParagraph(text(), font()) + margins.left() + margins.right();
    if (width > this->width() && this->width() > 0) width = this->width();
    return QSize(width, heightForWidth(width));
}

QSize MessageLabel::minimumSizeHint() const
{
    // Narrow if need be (a word wider than the label breaks), as tall as its lines
    // are at the width it has.
    const QMargins margins = contentsMargins();
    const int width = std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 10 + margins.left() + margins.right());
    return QSize(width, heightForWidth(std::max(width, this->width())));
}

void MessageLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const marlo::MessageTextLayout laidOut = marlo::_layOutMessageText(text(), font(), area.width());
    for (const auto &paragraph : laidOut.paragraphs) paragraph->draw(&painter, area.topLeft());
}
