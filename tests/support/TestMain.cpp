// main() of every test program: a fresh home folder and Mac root per process, the
// Qt application object, then the library singleton, as the programs have them.
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/UserDefaults.h"
#include "tests/support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {
std::string testFolder;
bool keepTestFolder = false;

// Also runs when a test ends its process through exit() (a death test's child).
void removeTestFolder()
{
    if (keepTestFolder || testFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(testFolder, ignored);
}
}

int main(int argc, char **argv)
{
    char templ[] = "/tmp/velkora-test-XXXXXX";
    const char *base = ::mkdtemp(templ);
    if (!base) return 2;
    const QString tmp = QString::fromLocal8Bit(base);
    testFolder = base;
    keepTestFolder = std::getenv("VELKORA_KEEP_TEST_HOME") != nullptr;
    std::atexit(removeTestFolder);
    QDir().mkpath(tmp + QStringLiteral("/home"));
    QDir().mkpath(tmp + QStringLiteral("/root"));
    QDir().mkpath(tmp + QStringLiteral("/work"));
    QDir().mkpath(tmp + QStringLiteral("/tmp"));
    ::setenv("HOME", QFile::encodeName(tmp + QStringLiteral("/home")).constData(), 1);
    ::setenv("VELKORA_ROOT", QFile::encodeName(tmp + QStringLiteral("/root")).constData(), 1);
    ::setenv("VELKORA_TEST_TMP", QFile::encodeName(tmp + QStringLiteral("/work")).constData(), 1);
    // The programs leave a failed update's download folder in the temporary folder
    // on purpose; in tests that folder is the process's own, removed at the end.
    ::setenv("TMPDIR", QFile::encodeName(tmp + QStringLiteral("/tmp")).constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp).constData(), 0);
    // The desktop's data and settings folders follow the fresh home folder: what
    // a test registers with the desktop (URL-scheme handlers) stays there.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // The program's fixed waits (retries, report pacing) take no real time in tests.
    ::setenv("VELKORA_TIME_SCALE", "0", 0);

    ::testing::InitGoogleTest(&argc, argv);
    // Widgets and text layout work off screen; only suites that need the real
    // (virtual) display ask for it, so hundreds of test processes do not all
    // connect to the X server at once. The windowed programs a test starts draw
    // off screen too, also where there is no display at all.
    // Their screen is as large as the virtual display's (1280 x 1024), so windows
    // fit it as they fit that one.
    if (!std::getenv("VELKORA_TEST_REAL_DISPLAY")) {
        const QString screens = tmp + QStringLiteral("/offscreen.json");
        QFile file(screens);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(R"({"screens": [{"name": "Virtual", "x": 0, "y": 0, "width": 1280, "height": 1024}]})") < 0)
            return 2;
        file.close();
        ::setenv("QT_QPA_PLATFORM", QFile::encodeName(QStringLiteral("offscreen:configfile=") + screens).constData(), 1);
    } else if (std::getenv("VELKORA_TEST_GUI")) {
        // A process that draws on a display has one of its own (it ends with the
        // process), as do the programs it starts there: what its tests read from
        // the screen, list or click is theirs alone, never another test's window.
        pid_t server = 0;
        QString error;
        const QByteArray display = TestSupport::startVirtualDisplay(&server, &error);
        if (display.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        ::setenv("DISPLAY", display.constData(), 1);
    }
    std::unique_ptr<QCoreApplication> app;
    if (std::getenv("VELKORA_TEST_GUI")) app = std::make_unique<QApplication>(argc, argv);
    else app = std::make_unique<QCoreApplication>(argc, argv);
    int rc = 0;
    {
        Marlolib library;
        rc = library.finish(RUN_ALL_TESTS());
    }
    return rc;
}
