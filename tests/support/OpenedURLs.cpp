/*
 * Names a file in a new temporary folder through VELKORA_OPEN_URL_LOG while the object lives, and
 * returns that file's non-empty lines in order.
 */
#include "tests/support/OpenedURLs.h"

#include "tests/support/TestSupport.h"

namespace TestSupport {

OpenedURLs::OpenedURLs() : m_file(makeTempDir(QStringLiteral("browser")) + QStringLiteral("/opened.txt"))
{
    qputenv("VELKORA_OPEN_URL_LOG", m_file.toLocal8Bit());
}

OpenedURLs::~OpenedURLs() { qunsetenv("VELKORA_OPEN_URL_LOG"); }

QStringList OpenedURLs::urls() const
{
    return QString::fromUtf8(readFile(m_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace TestSupport
