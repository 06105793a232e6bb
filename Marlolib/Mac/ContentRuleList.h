// Content-blocking rule lists in the web engine's JSON rule format: an array of
// {"trigger": {...}, "action": {...}} objects.
//
// trigger: "url-filter" (a regular expression, required), optionally
//          "url-filter-is-case-sensitive" (default false), "if-domain" and
//          "unless-domain" (host names of the page; "*name" also matches its
//          subdomains), "resource-type" (accepted, not used).
// action:  "type" one of "block" (the matching request is not made),
//          "css-display-none" (with "selector": the matching elements of a page
//          whose address matches are hidden), "block-cookies", "make-https" and
//          "ignore-previous-rules" (accepted, without effect here).
//
// The store compiles a list once; a compiled list is added to any number of
// pages. Main thread.
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QWebEnginePage;

class ContentRuleList {
public:
    struct Rule {
        QRegularExpression urlFilter;
        QString urlFilterSource;
        bool caseSensitive = false;
        QStringList ifDomain;
        QStringList unlessDomain;
        QString type;
        QString selector;
    };

    QString identifier() const { return m_identifier; }
    const std::vector<Rule> &rules() const { return m_rules; }

    // Whether a request for `url` made by a page at `pageURL` is blocked.
    bool blocksRequest(const QUrl &url, const QUrl &pageURL) const;
    // The hiding rules as a script that adds their style sheet to every page
    // (and frame) whose address matches; null without hiding rules.
    QString hidingScript() const;

    // Hides and blocks in the page from its next load on (the script runs in a
    // world of its own, the page's scripts do not see it). The page owns what
    // is added to it.
    void addTo(QWebEnginePage *page) const;

private:
    friend class ContentRuleListStore;
    QString m_identifier;
    std::vector<Rule> m_rules;
};

class ContentRuleListStore {
public:
    static ContentRuleListStore &defaultStore();

    // The compiled list, or null with a reason in *error (text that is not a JSON
    // array of rules, a rule without trigger or url-filter, a filter that is not
    // a valid regular expression, an unknown action type, a hiding rule without
    // selector).
    std::shared_ptr<const ContentRuleList> compileContentRuleList(const QString &identifier, const QString &encodedList,
                                                                  QString *error = nullptr);
};

// LZMA-compressed bytes (the .lzma or .xz container) decompressed; null with a
// reason in *error when they are not such data or decompress to more than
// maximumSize bytes.
QByteArray lzmaDecompressed(const QByteArray &data, qsizetype maximumSize, QString *error = nullptr);
