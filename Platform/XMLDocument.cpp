#include "Platform/XMLDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QByteArrayView>
#include <QStringDecoder>

#include <cctype>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

namespace Platform {

namespace {

// Expanding the document's own entities stops at this depth and size.
constexpr int kMaximumEntityDepth = 8;
constexpr qsizetype kMaximumEntityExpansion = 4 * 1024 * 1024;

// Nothing outside the document is ever read.
xmlParserInputPtr refuseExternalEntity(const char *, const char *, xmlParserCtxtPtr) { return nullptr; }

void ensureInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(&refuseExternalEntity);
    });
}

QString fromXml(const xmlChar *text) { return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString(); }

// The name without a prefix; libxml2 keeps the prefix in the name when the
// document never declared its namespace.
const char *localPart(const xmlChar *name)
{
    const char *text = reinterpret_cast<const char *>(name);
    if (!text) return "";
    const char *colon = std::strrchr(text, ':');
    return colon ? colon + 1 : text;
}

QString localNameOf(const xmlChar *name) { return QString::fromUtf8(localPart(name)); }

bool sameName(const xmlChar *name, const QByteArray &wanted, bool caseSensitive)
{
    const char *local = localPart(name);
    return caseSensitive ? std::strcmp(local, wanted.constData()) == 0 : qstricmp(local, wanted.constData()) == 0;
}

void appendText(const xmlNode *node, QByteArray &out, int entityDepth, qsizetype &entityBudget)
{
    for (const xmlNode *child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (child->content) out.append(reinterpret_cast<const char *>(child->content));
            break;
        case XML_ELEMENT_NODE:
            appendText(child, out, entityDepth, entityBudget);
            break;
        case XML_ENTITY_REF_NODE: {
            // The document's own (internal) entities, within bounds.
            const xmlEntity *entity = xmlGetDocEntity(child->doc, child->name);
            if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || entityDepth >= kMaximumEntityDepth) break;
            QByteArray expansion;
            appendText(reinterpret_cast<const xmlNode *>(entity), expansion, entityDepth + 1, entityBudget);
            if (expansion.size() > entityBudget) {
                entityBudget = 0;
                break;
            }
            entityBudget -= expansion.size();
            out.append(expansion);
            break;
        }
        default:
            break;
        }
    }
}

// No element of a real document carries this many attributes; libxml2 compares
// each attribute of a start tag with all before it, so thousands of them in one
// tag would take minutes.
constexpr qsizetype kMaximumAttributesPerElement = 1024;

bool isNameStart(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80; }
bool isNameCharacter(uchar c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The length of the whole reference ("&name;", "&#233;", "&#xE9;") that starts at
// `at`, ";" included; 0 when none does.
qsizetype referenceLength(const QByteArray &data, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = at + 1;
    if (i < n && p[i] == '#') {
        ++i;
        const bool hex = i < n && p[i] == 'x';
        if (hex) ++i;
        const qsizetype digits = i;
        while (i < n && (std::isdigit(p[i]) || (hex && std::isxdigit(p[i])))) ++i;
        return i > digits && i < n && p[i] == ';' ? i + 1 - at : 0;
    }
    if (i >= n || !isNameStart(p[i])) return 0;
    while (i < n && isNameCharacter(p[i])) ++i;
    return i < n && p[i] == ';' ? i + 1 - at : 0;
}

// The character an HTML entity name stands for (those of HTML 4 that XML lacks);
// 0 for any other name.
char32_t htmlCharacter(QByteArrayView name)
{
    // U+00A0 to U+00FF in order.
    static constexpr const char *kLatin1[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
        "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
        "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
        "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
        "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
        "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
        "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
        "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
        "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
    };
    static constexpr std::pair<const char *, char32_t> kOthers[] = {
        {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161}, {"Yuml", 0x178},
        {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},  {"emsp", 0x2003},
        {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},   {"rlm", 0x200F},
        {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A},
        {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
        {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033},
        {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oline", 0x203E},  {"frasl", 0x2044}, {"euro", 0x20AC},
        {"trade", 0x2122},  {"larr", 0x2190},   {"uarr", 0x2191},   {"rarr", 0x2192},  {"darr", 0x2193},
        {"harr", 0x2194},   {"lArr", 0x21D0},   {"uArr", 0x21D1},   {"rArr", 0x21D2},  {"dArr", 0x21D3},
        {"hArr", 0x21D4},   {"minus", 0x2212},  {"lowast", 0x2217}, {"radic", 0x221A}, {"infin", 0x221E},
        {"asymp", 0x2248},  {"ne", 0x2260},     {"equiv", 0x2261},  {"le", 0x2264},    {"ge", 0x2265},
        {"loz", 0x25CA},    {"spades", 0x2660}, {"clubs", 0x2663},  {"hearts", 0x2665}, {"diams", 0x2666},
    };
    for (std::size_t i = 0; i < std::size(kLatin1); ++i)
        if (name == QByteArrayView(kLatin1[i])) return char32_t(0xA0 + i);
    for (const auto &[entity, character] : kOthers)
        if (name == QByteArrayView(entity)) return character;
    return 0;
}

// Hand-written feeds are often not well-formed where it is easy to get wrong: an
// "&" that starts no reference ("download?a=1&b=2") would make libxml2 drop the
// name after it, and so would an HTML entity XML does not know ("&nbsp;"). Such
// an ampersand is written "&amp;" before parsing and such an entity as the number
// of its character, unless the document declares entities of its own; comments,
// CDATA sections and processing instructions stay as they are. `data` is in an
// encoding that keeps ASCII as it is. False, with *error set, when a start tag
// carries more attributes than any real document does.
bool mendAmpersands(QByteArray &data, QString *error)
{
    QByteArray out;
    qsizetype copied = 0;
    const qsizetype n = data.size();
    const char *p = data.constData();
    auto skipPast = [&](qsizetype from, const char *end) {
        const qsizetype found = data.indexOf(end, from);
        return found < 0 ? n : found + qsizetype(std::strlen(end));
    };
    // A document that declares entities of its own keeps every name it uses.
    const bool ownEntities = data.contains("<!ENTITY");
    auto mendAt = [&](qsizetype at) {
        const qsizetype length = referenceLength(data, at);
        if (length == 0) {
            out.append(p + copied, at - copied).append("&amp;");
            copied = at + 1;
            return;
        }
        if (ownEntities || p[at + 1] == '#') return;
        const char32_t character = htmlCharacter(QByteArrayView(p + at + 1, length - 2));
        if (!character) return;
        out.append(p + copied, at - copied).append("&#" + QByteArray::number(uint(character)) + ';');
        copied = at + length;
    };
    // Every "&" between `from` and `to` (exclusive).
    auto mendBetween = [&](qsizetype from, qsizetype to) {
        for (const void *a = std::memchr(p + from, '&', std::size_t(to - from)); a;) {
            const qsizetype at = static_cast<const char *>(a) - p;
            mendAt(at);
            a = std::memchr(p + at + 1, '&', std::size_t(to - at - 1));
        }
    };
    auto next = [&](char c, qsizetype from) {
        const void *found = std::memchr(p + from, c, std::size_t(n - from));
        return found ? static_cast<const char *>(found) - p : n;
    };
    qsizetype i = 0;
    while (i < n) {
        if (p[i] != '<') {
            const qsizetype end = next('<', i);
            mendBetween(i, end);
            i = end;
        } else if (QByteArrayView(p + i, n - i).startsWith("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (QByteArrayView(p + i, n - i).startsWith("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (i + 1 < n && p[i + 1] == '?') {
            i = skipPast(i + 2, "?>");
        } else if (i + 1 < n && isNameStart(uchar(p[i + 1]))) {
            // A start tag: ampersands in its quoted values are mended too, and
            // its attributes counted by their "=" outside quotes.
            qsizetype attributes = 0;
            for (++i; i < n && p[i] != '>'; ++i) {
                if (p[i] == '"' || p[i] == '\'') {
                    const qsizetype close = next(p[i], i + 1);
                    mendBetween(i + 1, close);
                    i = close;
                    if (i >= n) break;
                } else if (p[i] == '=' && ++attributes > kMaximumAttributesPerElement) {
                    if (error) *error = QStringLiteral("an element has more than %1 attributes").arg(kMaximumAttributesPerElement);
                    return false;
                }
            }
        } else {
            ++i;
        }
    }
    if (copied > 0) data = out.append(p + copied, n - copied);
    return true;
}

// The bytes as UTF-8 when they are UTF-16 (with a byte-order mark, or starting
// with "<" as a 16-bit unit); null otherwise or when they are no valid UTF-16.
QByteArray utf8OfUTF16(const QByteArray &data)
{
    if (data.size() < 2) return {};
    const uchar a = uchar(data[0]), b = uchar(data[1]);
    QStringConverter::Encoding encoding;
    if ((a == 0xFF && b == 0xFE) || (a == '<' && b == 0)) encoding = QStringConverter::Utf16LE;
    else if ((a == 0xFE && b == 0xFF) || (a == 0 && b == '<')) encoding = QStringConverter::Utf16BE;
    else return {};
    QStringDecoder decoder(encoding);
    const QString text = decoder.decode(data);
    if (decoder.hasError()) return {};
    return text.toUtf8();
}

} // namespace

QString XMLElement::tag() const { return m_node ? localNameOf(m_node->name) : QString(); }

QList<XMLElement> XMLElement::childElements() const
{
    QList<XMLElement> out;
    if (!m_node) return out;
    for (xmlNode *child = m_node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) out.append(XMLElement(child));
    return out;
}

QList<XMLElement> XMLElement::childElements(const QString &localName, bool caseSensitive) const
{
    QList<XMLElement> out;
    if (!m_node) return out;
    const QByteArray wanted = localName.toUtf8();
    for (xmlNode *child = m_node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && sameName(child->name, wanted, caseSensitive)) out.append(XMLElement(child));
    return out;
}

XMLElement XMLElement::firstChildElement(const QString &localName, bool caseSensitive) const
{
    if (!m_node) return {};
    const QByteArray wanted = localName.toUtf8();
    for (xmlNode *child = m_node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && sameName(child->name, wanted, caseSensitive)) return XMLElement(child);
    return {};
}

QMap<QString, QString> XMLElement::attributes() const
{
    QMap<QString, QString> out;
    if (!m_node) return out;
    for (xmlAttr *a = m_node->properties; a; a = a->next) {
        qsizetype budget = kMaximumEntityExpansion;
        QByteArray value;
        appendText(reinterpret_cast<const xmlNode *>(a), value, 0, budget);
        out.insert(localNameOf(a->name), QString::fromUtf8(value));
    }
    return out;
}

bool XMLElement::hasAttributes() const { return m_node && m_node->properties; }

QString XMLElement::attribute(const QString &localName) const
{
    if (!m_node) return {};
    const QByteArray wanted = localName.toUtf8();
    QString found;
    for (xmlAttr *a = m_node->properties; a; a = a->next) {
        if (!sameName(a->name, wanted, true)) continue;
        qsizetype budget = kMaximumEntityExpansion;
        QByteArray value("", 0);
        appendText(reinterpret_cast<const xmlNode *>(a), value, 0, budget);
        found = QString::fromUtf8(value);
        if (found.isNull()) found = QString(QLatin1String(""));
    }
    return found;
}

QString XMLElement::stringValue() const
{
    if (!m_node) return {};
    qsizetype budget = kMaximumEntityExpansion;
    QByteArray out;
    appendText(m_node, out, 0, budget);
    return QString::fromUtf8(out);
}

QString XMLElement::markup() const
{
    if (!m_node) return {};
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    QString out;
    if (xmlNodeDump(buffer, m_node->doc, m_node, 0, 0) >= 0) out = fromXml(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    return out;
}

XMLDocument::~XMLDocument() { xmlFreeDoc(m_doc); }

std::unique_ptr<XMLDocument> XMLDocument::parse(const QByteArray &data, QString *error)
{
    ensureInitialised();
    if (error) error->clear();
    if (data.isEmpty() || data.size() > INT_MAX) {
        if (error) *error = QStringLiteral("no data");
        return nullptr;
    }
    // UTF-16 is read as UTF-8, so that one pass over ASCII mends either.
    QByteArray bytes = utf8OfUTF16(data);
    const bool fromUTF16 = !bytes.isNull();
    if (!fromUTF16) bytes = data;
    // Bytes still in a 16- or 32-bit encoding (a NUL among the first four bytes:
    // UTF-16 that is not valid, or UTF-32) go to libxml2 as they are; the rest is
    // mended first.
    const bool wide = !fromUTF16 && QByteArrayView(bytes).first(qMin<qsizetype>(4, bytes.size())).contains('\0');
    // XML has no NUL character, and libxml2 ends the document at one: a stray NUL
    // is left out.
    if (!wide && bytes.contains('\0')) bytes.removeIf([](char c) { return c == '\0'; });
    QString refusal;
    if ((!wide && !mendAmpersands(bytes, &refusal)) || bytes.size() > INT_MAX) {
        if (error) *error = refusal.isEmpty() ? QStringLiteral("document too large") : refusal;
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        if (error) *error = QStringLiteral("out of memory");
        return nullptr;
    }
    // Recover, stay quiet, no network; entities stay references (no NOENT) and no
    // external DTD is loaded (no DTDLOAD). Text converted from UTF-16 is UTF-8
    // whatever its declaration says.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET
                        | (fromUTF16 ? XML_PARSE_IGNORE_ENC : 0);
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.constData(), int(bytes.size()), nullptr,
                                      fromUTF16 ? "UTF-8" : nullptr, options);
    const xmlError *last = xmlCtxtGetLastError(context);
    const QString reason = last && last->message ? fromXml(reinterpret_cast<const xmlChar *>(last->message)).trimmed()
                                                 : QStringLiteral("not an XML document");
    xmlFreeParserCtxt(context);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        if (error) *error = reason;
        return nullptr;
    }
    return std::unique_ptr<XMLDocument>(new XMLDocument(doc));
}

std::unique_ptr<XMLDocument> XMLDocument::parseHTML(const QByteArray &data, QString *error)
{
    ensureInitialised();
    if (error) error->clear();
    if (data.isEmpty() || data.size() > INT_MAX) {
        if (error) *error = QStringLiteral("no data");
        return nullptr;
    }
    // Recover, stay quiet, no network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    htmlDocPtr doc = htmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8", options);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        if (error) *error = QStringLiteral("not an HTML page");
        return nullptr;
    }
    return std::unique_ptr<XMLDocument>(new XMLDocument(doc));
}

XMLElement XMLDocument::rootElement() const { return XMLElement(xmlDocGetRootElement(m_doc)); }

} // namespace Platform
