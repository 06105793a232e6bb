// Captures what the program logs while it exists: every level goes to a fresh
// log file, which text() reads back. Only one capture at a time.
#pragma once

#include <QString>

namespace TestSupport {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QString text() const;
    bool contains(const QString &part) const { return text().contains(part); }

private:
    QString m_path;
};

} // namespace TestSupport
