// XML documents and HTML pages read leniently into a tree (libxml2).
//
// Parsing recovers from errors where it can and never prints them; it never
// reaches the network, never loads external entities or external DTDs (from any
// place), and expansion of the document's own entities is bounded. Text may come
// in UTF-8, UTF-16 with a byte-order mark, or the encoding the XML declaration
// names.
//
// Faults of hand-made documents are mended before parsing: an "&" that starts no
// reference is read as the character (a link "get?a=1&b=2" keeps its "&b"), an
// HTML entity XML lacks ("&nbsp;", "&eacute;") as its character unless the
// document declares entities of its own, both outside comments, CDATA sections
// and processing instructions; and a stray NUL byte (which would end the
// document) is left out. A document
// with a tag of more than 1024 attributes is refused (the parser's time grows with
// the square of a tag's attributes).
//
// Elements are handles into their document: use them only while the document
// lives. Tags and attribute names are local names (a namespace prefix is left
// out).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

struct _xmlNode;
struct _xmlDoc;

namespace Platform {

class XMLElement {
public:
    XMLElement() = default;

    bool isNull() const { return m_node == nullptr; }
    // The local name.
    QString tag() const;
    // The child elements in document order (elements only).
    QList<XMLElement> childElements() const;
    // Child elements with the local name; caseSensitive false ignores case.
    QList<XMLElement> childElements(const QString &localName, bool caseSensitive = false) const;
    XMLElement firstChildElement(const QString &localName, bool caseSensitive = false) const;
    // Attributes by local name (a later one of the same local name wins).
    QMap<QString, QString> attributes() const;
    bool hasAttributes() const;
    // The value of the attribute of that local name; null when absent.
    QString attribute(const QString &localName) const;
    // The text of the element and all its descendants, in document order.
    QString stringValue() const;
    // The element serialised as XML markup, itself and all it holds (empty
    // elements written "<br/>"); the document's own entities stay references.
    QString markup() const;

private:
    friend class XMLDocument;
    explicit XMLElement(_xmlNode *node) : m_node(node) {}
    _xmlNode *m_node = nullptr;
};

class XMLDocument {
public:
    ~XMLDocument();
    XMLDocument(const XMLDocument &) = delete;
    XMLDocument &operator=(const XMLDocument &) = delete;

    // The document of the bytes; nothing when they hold no element at all, with
    // the parser's reason in *error.
    static std::unique_ptr<XMLDocument> parse(const QByteArray &data, QString *error = nullptr);
    // The same for an HTML page, read as UTF-8:
    // the HTML parser's tree, with "html" as the root element.
    static std::unique_ptr<XMLDocument> parseHTML(const QByteArray &data, QString *error = nullptr);

    XMLElement rootElement() const;

private:
    explicit XMLDocument(_xmlDoc *doc) : m_doc(doc) {}
    _xmlDoc *m_doc;
};

} // namespace Platform
