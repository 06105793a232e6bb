/*
 * Converts Markdown to XHTML with the soldout C library and fetches release notes to feed into
 * that conversion. For a releases link, control runs from the link check to the REST address, the
 * blocking download, the "body" text and finally markdownToHTML(). A null string means "nothing to
 * show" at each stage and ends the chain early. No state is kept between calls.
 */
#include "UIHelpers/InfoPanels/MarkdownHelper.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Sources/ServiceSettings.h"

#include <QRegularExpression>
#include <QVariant>

extern "C" {
#include <soldout/buffer.h>
#include <soldout/markdown.h>
#include <soldout/renderers.h>
}

using namespace marlo;

namespace {

// The closing slash makes the prefix test in isGithubReleasesLink() match the whole host name, not
// just its beginning.
QString websitePrefix()
{
    QString site = serviceSetting(kCodeHostingURLKey);
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site;
}

QString apiPrefix()
{
    QString api = serviceSetting(kCodeHostingAPIURLKey);
    if (!api.endsWith(QLatin1Char('/'))) api += QLatin1Char('/');
    return api;
}

} // namespace

QString MarkdownHelper::markdownToHTML(const QString &markdown)
{
    if (markdown.isNull()) return {};
    QString text = markdown;
    if (text.size() > kMaximumMarkdownLength) {
        text.truncate(kMaximumMarkdownLength);
        // Drops the partial last line. Without a line break after the first character, the hard
        // cut stands.
        const qsizetype lastLine = text.lastIndexOf(QLatin1Char('\n'));
        if (lastLine > 0) text.truncate(lastLine);
    }
    const QByteArray bytes = text.toUtf8();
    // Nothing to convert; besides, the library takes a buffer made for no bytes
    // for a static one and never frees it.
    if (bytes.isEmpty()) return {};
    struct buf *input = bufnew(size_t(bytes.size()));
    struct buf *output = bufnew(64);
    if (!input || !output) {
        if (input) bufrelease(input);
        if (output) bufrelease(output);
        return {};
    }
    bufput(input, bytes.constData(), size_t(bytes.size()));
    ::markdown(output, input, &mkd_xhtml);
    QString html;
    // The buffer's length is passed along because its data is not guaranteed to end in a zero
    // byte.
    if (output->size > 0) html = QString::fromUtf8(output->data, qsizetype(output->size));
    bufrelease(input);
    bufrelease(output);
    return html.isEmpty() ? QString() : html;
}

bool MarkdownHelper::isGithubReleasesLink(const QString &link)
{
    // "/releases" has 9 characters, so the length must exceed prefix plus 9; the site address
    // followed directly by "releases" is turned down.
    const QString prefix = websitePrefix();
    // Something (the owner and project) between the site and "/releases".
    return link.startsWith(prefix) && link.size() > prefix.size() + 9 && link.endsWith(QLatin1String("/releases"));
}

QString MarkdownHelper::githubLatestReleaseAPIURL(const QString &link)
{
    if (!isGithubReleasesLink(link)) return {};
    // From "owner/project/releases" after the site, chopping the ending leaves "owner/project".
    QString path = link.mid(websitePrefix().size());
    path.chop(int(qstrlen("/releases")));
    return apiPrefix() + QStringLiteral("repos/") + path + QStringLiteral("/releases/latest");
}

QString MarkdownHelper::githubReleaseNotesToHTML(const QString &link)
{
    const QString api = githubLatestReleaseAPIURL(link);
    if (api.isEmpty()) return {};
    const QVariantMap answer = JSONDictionary(download(api));
    const QVariant value = answer.value(QStringLiteral("body"));
    if (value.typeId() != QMetaType::QString) return {};   // missing, null or no text
    QString body = value.toString();
    if (body.isEmpty()) return {};
    // A single line break stays a break, except before a list item.
    static const QRegularExpression lineBreak(QStringLiteral("(?<!\\n)(\\n)(?!\\s*\\-)"));
    // "a\nb" becomes "a<br/>b", but the break in "a\n- b" stays, since a list item must start its
    // own line to be recognised. Indented items are covered too.
    body.replace(lineBreak, QStringLiteral("<br/>"));
    const QString html = markdownToHTML(body);
    return html.isEmpty() ? QString() : html;
}
