// A text view that shows a rich-text (RTF) resource of the program's bundle and,
// when it has a web address, replaces it with that page once the page arrived.
//
// Both names are set when the view is made (the interface's properties
// "localRTFName" and "remoteHTMLURL"); the view fills itself when it is first
// drawn. Without a resource name it logs the error and shows nothing. The page is
// fetched on a background queue; the text changes on the main thread.
#pragma once

#include <QString>
#include <QTextBrowser>


class QZRTFView : public QTextBrowser {
    Q_OBJECT
    Q_PROPERTY(QString localRTFName READ localRTFName WRITE setLocalRTFName)
    Q_PROPERTY(QString remoteHTMLURL READ remoteHTMLURL WRITE setRemoteHTMLURL)
public:
    explicit QZRTFView(QWidget *parent = nullptr);
    ~QZRTFView() override;

    QString localRTFName() const { return m_localRTFName; }
    void setLocalRTFName(const QString &name) { m_localRTFName = name; }
    QString remoteHTMLURL() const { return m_remoteHTMLURL; }
    void setRemoteHTMLURL(const QString &url) { m_remoteHTMLURL = url; }

    // The resource "<name>.rtf" of the main bundle; null when there is none.
    static QString resourcePathForName(const QString &name);
    // The text of an RTF document: paragraphs, tabs, escaped and Unicode
    // characters kept; control words and the header groups dropped.
    static QString plainTextOfRTF(const QByteArray &rtf);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fill();

    QString m_localRTFName;
    QString m_remoteHTMLURL;
    bool m_filled = false;
};
