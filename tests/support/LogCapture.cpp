/*
 * Sends the log, from the debug level up, to a file in a new temporary folder; text() reads the
 * whole file afresh on each call.
 */
#include "tests/support/LogCapture.h"

#include "Marlolib/Marlolib/Log.h"
#include "tests/support/TestSupport.h"

#include <QUrl>

using namespace marlo;

namespace TestSupport {

LogCapture::LogCapture() : m_path(makeTempDir(QStringLiteral("log")) + QStringLiteral("/captured.log"))
{
    xq_log_enablecapturetofile(QUrl::fromLocalFile(m_path), 0, LogLevelDebug);
}

LogCapture::~LogCapture() { xq_log_reset_for_testing(); }

QString LogCapture::text() const { return QString::fromUtf8(readFile(m_path)); }

} // namespace TestSupport
