/*
 * Shows plain text in a read-only text edit and works out how tall its container should be for it.
 * Setting the text lays it out at the controller's current width, adds the insets, caps the height
 * at maxHeight, then stores and signals the size. The width has to be right before the text is
 * set, since a later resize does not work the size out again.
 */
#include "UIHelpers/Blocks/ResizingScrollableTextViewController.h"

#include "Marlolib/Marlolib/Format.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace marlo;

ResizingScrollableTextViewController::ResizingScrollableTextViewController(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("resizingTextView"));
    auto *view = new QTextEdit(this);
    view->setObjectName(QStringLiteral("textView"));
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAccessibleName(localized(QStringLiteral("Release Notes")));
    textView = view;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // Comes after textView is set, which it dereferences.
    viewDidLoad();
}

void ResizingScrollableTextViewController::viewDidLoad()
{
    maxHeight = 600;
    textView->document()->setDocumentMargin(kTextInset);
}

QString ResizingScrollableTextViewController::text() const { return textView ? textView->toPlainText() : QString(); }

void ResizingScrollableTextViewController::setText(const QString &text)
{
    if (!textView) return;
    if (text.size() > kMaximumTextLength) {
        // Laying out megabytes of text would hold the window for a long time.
        QString cut = text.left(kMaximumTextLength);
        // The cut can fall inside a surrogate pair; a high half left alone at the end is dropped.
        if (cut.back().isHighSurrogate()) cut.chop(1);
        textView->setPlainText(cut + QStringLiteral("\n\n") +
                               localized(QStringLiteral("Only the beginning of these release notes is shown.")));
    } else {
        textView->setPlainText(text);
    }
    // textHeight leaves the margins out, so both insets are added back: text 100 high asks for
    // 136, text 700 high for maxHeight (600).
    const double wanted = textHeight(width()) + 2 * kTextInset;
    const QSize size(width(), int(std::ceil(std::min(wanted, maxHeight))));
    m_preferredContentSize = size;
    emit preferredContentSizeChanged(size);
}

// Changes the document's text width as a side effect. The width is held to at least 37, which
// leaves one pixel between the two insets of 18.
double ResizingScrollableTextViewController::textHeight(int width) const
{
    QTextDocument *document = textView->document();
    // The text view lays the text out at its own width, which is the view's.
    document->setTextWidth(std::max(width, 2 * kTextInset + 1));
    return std::max(0.0, document->documentLayout()->documentSize().height() - 2 * document->documentMargin());
}
