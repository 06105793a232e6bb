// The browser stand-in: while an OpenedURLs exists, every URL the program hands
// to the desktop (Platform::Workspace::openURL) is noted in a file instead of
// opened, and urls() reads them back in order.
#pragma once

#include <QString>
#include <QStringList>

namespace TestSupport {

class OpenedURLs {
public:
    OpenedURLs();
    ~OpenedURLs();
    OpenedURLs(const OpenedURLs &) = delete;
    OpenedURLs &operator=(const OpenedURLs &) = delete;

    QStringList urls() const;
    // The file, for child processes (VELKORA_OPEN_URL_LOG=<file>).
    QString file() const { return m_file; }

private:
    QString m_file;
};

} // namespace TestSupport
