/*
 * Tries to look up a symbol in a shared library and checks that the result is either a usable
 * address with no error text, or null with an error that names what was at fault. One table drives
 * a success and three failures through the same loop.
 */
#include "Platform/LoadableModule.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QFile>

#include <zlib.h>

TEST(LoadableModule, FindsASymbolOrSaysWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notAModule = dir.filePath(QStringLiteral("libNotAModule.so"));
    QFile file(notAModule);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("text, not code");
    // Closing writes out the buffered text, so the loader meets a file with wrong content rather
    // than an empty one.
    file.close();

    struct Case {
        const char *name;
        QString path;
        const char *symbol;
        bool found;
        QString errorPart;
    };
    // libz.so.1 is given without a directory and left to the loader's search, while the failing
    // files have full paths inside the temporary directory.
    const Case cases[] = {
        {"a library and one of its functions", QStringLiteral("libz.so.1"), "zlibVersion", true, QString()},
        {"a symbol the library lacks", QStringLiteral("libz.so.1"), "velkoraNoSuchFunction", false,
         QStringLiteral("velkoraNoSuchFunction")},
        {"a missing file", dir.filePath(QStringLiteral("libMissing.so")), "anything", false, QStringLiteral("libMissing.so")},
        {"a file that is not a module", notAModule, "anything", false, QStringLiteral("libNotAModule.so")},
    };
    for (const Case &c : cases) {
        QString error;
        void *symbol = Platform::loadableModuleSymbol(c.path, c.symbol, &error);
        EXPECT_EQ(symbol != nullptr, c.found) << c.name;
        if (c.found) {
            EXPECT_TRUE(error.isEmpty()) << c.name;
            // The very function the program links.
            using Version = const char *(*)();
            EXPECT_STREQ(reinterpret_cast<Version>(symbol)(), zlibVersion()) << c.name;
        } else {
            EXPECT_TRUE(error.contains(c.errorPart)) << c.name << ": " << error.toStdString();
        }
    }
}
