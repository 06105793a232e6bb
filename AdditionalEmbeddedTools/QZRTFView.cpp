/*
 * Shows a bundled RTF document as plain text and may later swap it for a web page. The first paint
 * starts the filling: the local text goes in at once, then a background request fetches the page,
 * and its result returns to the main thread. The page replaces the text only if it arrived with
 * status 200 and has visible text, so the local text remains in the other cases. Both properties
 * must be set before the first paint, since later changes are not picked up.
 */
#include "AdditionalEmbeddedTools/QZRTFView.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/HttpTransfer.h"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTextDocument>

#include <cctype>

using namespace marlo;

namespace {

// Destinations whose text is not shown.
bool isHiddenDestination(const QByteArray &word)
{
    // Groups opened by these words hold tables, metadata, pictures or page furniture, which would
    // otherwise appear as stray text.
    static const QList<QByteArray> hidden = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "expandedcolortbl"};
    return hidden.contains(word);
}

} // namespace

QZRTFView::QZRTFView(QWidget *parent) : QTextBrowser(parent) { setOpenExternalLinks(true); }

QZRTFView::~QZRTFView() = default;

QString QZRTFView::resourcePathForName(const QString &name)
{
    return name.isEmpty() ? QString() : resourcePath(name + QStringLiteral(".rtf"));
}

// Scans the bytes once. The state is a stack with one hidden flag for each open group, and a flag
// that drops the substitute character after a Unicode escape.
QString QZRTFView::plainTextOfRTF(const QByteArray &rtf)
{
    QString text;
    QList<bool> hiddenStack{false};
    bool skipNextCharacter = false;   // the stand-in character after "\uN"
    QStringDecoder windows1252("windows-1252");
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        if (c == '{') {
            // A nested group starts with its parent's flag, so all that lies inside a hidden group
            // stays hidden.
            hiddenStack.append(hiddenStack.last());
            continue;
        }
        if (c == '}') {
            // The bottom entry stays even when closing braces outnumber the opening ones, so
            // last() has an element to return.
            if (hiddenStack.size() > 1) hiddenStack.removeLast();
            continue;
        }
        const bool hidden = hiddenStack.last();
        if (c == '\\') {
            if (i + 1 >= rtf.size()) break;
            const char next = rtf.at(i + 1);
            if (next == '\\' || next == '{' || next == '}') {
                if (!hidden) text += QLatin1Char(next);
                ++i;
                continue;
            }
            if (next == '\'') {
                const QByteArray hex = rtf.mid(i + 2, 2);
                bool ok = false;
                const int value = hex.toInt(&ok, 16);
                if (ok && !hidden && !skipNextCharacter) text += windows1252.decode(QByteArray(1, char(value)));
                skipNextCharacter = false;
                // Together with the loop's own step this passes the four characters of an escape
                // such as \'e9, whose value 233 decodes to "é".
                i += 3;
                continue;
            }
            // Marks a destination that readers may ignore if they do not know it; the rest of its
            // group is hidden.
            if (next == '*') {
                hiddenStack.last() = true;
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf.at(j)))) ++j;
            const QByteArray word = rtf.mid(i + 1, j - i - 1);
            qsizetype k = j;
            if (k < rtf.size() && (rtf.at(k) == '-' || std::isdigit(static_cast<unsigned char>(rtf.at(k))))) ++k;
            while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf.at(k)))) ++k;
            const QByteArray parameter = rtf.mid(j, k - j);
            // One space after a control word only ends it and is not text; a second space would be
            // kept.
            if (k < rtf.size() && rtf.at(k) == ' ') ++k;
            i = k - 1;
            if (word.isEmpty()) {   // a control symbol such as "\~"
                if (!hidden && next == '~') text += QChar(0x00A0);
                if (!hidden && next == '\n') text += QLatin1Char('\n');
                // Overrides the position set above: j is at the symbol itself, and the loop then
                // moves past it.
                i = j;
                continue;
            }
            if (isHiddenDestination(word)) hiddenStack.last() = true;
            if (hidden) continue;
            if (word == "par" || word == "line") text += QLatin1Char('\n');
            else if (word == "tab") text += QLatin1Char('\t');
            else if (word == "u") {
                int code = parameter.toInt();
                // RTF writes the code as a signed 16-bit number, so -10179 means 55357. That is
                // half of a surrogate pair, and the next escape appends the other half.
                if (code < 0) code += 65536;
                text += QChar(char16_t(code));
                skipNextCharacter = true;
            }
            continue;
        }
        // Line breaks in the source are layout of the file, not text; paragraphs come from "par"
        // and "line".
        if (c == '\r' || c == '\n' || hidden) continue;
        if (skipNextCharacter) {
            skipNextCharacter = false;
            continue;
        }
        text += QLatin1Char(c);
    }
    return text;
}

void QZRTFView::paintEvent(QPaintEvent *event)
{
    if (!m_filled) {
        // Set before filling, so a fill that fails is not tried again at every repaint.
        m_filled = true;
        fill();
    }
    QTextBrowser::paintEvent(event);
}

void QZRTFView::fill()
{
    if (m_localRTFName.isEmpty()) {
        xq_log_level(3, "Error: localRTFName not set on QZRTFView");
        return;
    }
    QFile resource(resourcePathForName(m_localRTFName));
    if (!resource.open(QIODevice::ReadOnly)) {
        xq_log_level(3, "Error: the rich-text resource %@ of QZRTFView cannot be read", m_localRTFName);
        return;
    }
    setPlainText(plainTextOfRTF(resource.readAll()));
    if (m_remoteHTMLURL.isEmpty()) return;
    const QUrl url = QUrl::fromEncoded(m_remoteHTMLURL.toUtf8(), QUrl::TolerantMode);
    // The view may be destroyed while the request runs. The pointer then becomes null, and it is
    // tested on the main thread just before use.
    QPointer<QZRTFView> self(this);
    dispatch_async_back([self, url] {
        const Platform::HttpResponse response = Platform::performHttpRequest(Platform::HttpRequest(url));
        if (!response.succeeded() || response.status != 200) return;
        const QString html = QString::fromUtf8(response.body);
        dispatch_async_main([self, html] {
            if (!self) return;
            // Parsed apart first, because a page of markup without text would leave the view
            // blank.
            QTextDocument page;
            page.setHtml(html);
            if (page.toPlainText().trimmed().isEmpty()) return;
            self->setHtml(html);
        });
    });
}
