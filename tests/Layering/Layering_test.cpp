// The source folders form layers that depend one way only: a file may include
// headers of its own layer and of lower layers, never of a higher one, and a
// library links only libraries of its own layer or lower ones. What a lower layer
// must call above itself arrives as a hook installed at start
// (Programs/ProgramHooks.cpp).
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Lowest first. Folders that share a rank may include each other. Shell/,
// UIHelpers/, Client/ and AdditionalEmbeddedTools/ (the installer tools) are the
// places of the parts above the engine.
struct Layer {
    const char *folder;
    int rank;
    const char *libraryTarget;   // the CMake library built from the folder, if any
};
const Layer kLayers[] = {
    {"Platform", 0, "Platform"},
    {"Marlolib", 1, "Marlolib"},
    {"DataModel", 2, "DataModel"},
    {"Inventory", 3, "Inventory"},
    {"Sources", 4, "VelkoraSources"},
    {"Installation", 5, "Installation"},
    {"Notifications", 6, "Notifications"},
    {"SelfUpdate", 6, "VelkoraSelfUpdate"},
    {"Engine", 7, "Engine"},
    {"Shell", 8, "VelkoraShell"},
    {"UIHelpers", 8, "VelkoraUIHelpers"},
    {"Client", 8, "VelkoraClient"},
    {"AdditionalEmbeddedTools", 9, nullptr},
    {"Programs", 10, "ProgramSupport"},
};

const Layer *layerOfFolder(const QString &folder)
{
    for (const Layer &layer : kLayers)
        if (folder == QLatin1String(layer.folder)) return &layer;
    return nullptr;
}

const Layer *layerOfTarget(const QString &target)
{
    for (const Layer &layer : kLayers)
        if (layer.libraryTarget && target == QLatin1String(layer.libraryTarget)) return &layer;
    return nullptr;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "<file>:<line>: <what>" for every include of a higher layer or of a folder
// outside the layers (tests/, tools/, ...), and for every link to a higher layer.
QStringList findViolations(const QString &root)
{
    static const QRegularExpression includeLine(QStringLiteral(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")"));
    static const QRegularExpression linkCall(QStringLiteral(R"(target_link_libraries\s*\(([^)]*)\))"));
    QStringList violations;
    for (const Layer &layer : kLayers) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(layer.folder);
        QDirIterator it(folder, {QStringLiteral("*.h"), QStringLiteral("*.hpp"), QStringLiteral("*.cpp"),
                                 QStringLiteral("*.cpp.in"), QStringLiteral("CMakeLists.txt")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            const QString text = readText(path);
            if (it.fileName() == QLatin1String("CMakeLists.txt")) {
                auto calls = linkCall.globalMatch(text);
                while (calls.hasNext()) {
                    const QStringList words = calls.next().captured(1).simplified().split(QLatin1Char(' '));
                    for (const QString &word : words) {
                        const Layer *target = layerOfTarget(word);
                        if (target && target->rank > layer.rank)
                            violations << QStringLiteral("%1: links %2").arg(relative, word);
                    }
                }
                continue;
            }
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const auto match = includeLine.match(lines.at(i));
                if (!match.hasMatch()) continue;
                const QString included = match.captured(1);
                const Layer *other = layerOfFolder(included);
                if (!other || other->rank > layer.rank)
                    violations << QStringLiteral("%1:%2: includes %3").arg(relative).arg(i + 1).arg(lines.at(i).trimmed());
            }
        }
    }
    violations.sort();
    return violations;
}

bool writeTextFile(const QString &path, const QString &text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    return TestSupport::writeFile(path, text.toUtf8());
}

} // namespace

TEST(Layering, NoSourceFileIncludesOrLinksAHigherLayer)
{
    const QStringList violations = findViolations(QStringLiteral(VELKORA_SOURCE_DIR));
    EXPECT_TRUE(violations.isEmpty()) << violations.join(QLatin1Char('\n')).toStdString();
}

TEST(Layering, TheCheckFindsUpwardIncludesAndLinks)
{
    const QString root = TestSupport::makeTempDir(QStringLiteral("layers"));
    struct File {
        const char *path;
        const char *text;
    };
    const File files[] = {
        {"DataModel/Good.cpp", "#include \"DataModel/Good.h\"\n#include \"Marlolib/Marlolib/Log.h\"\n#include <QString>\n"},
        {"DataModel/Up.h", "#pragma once\n\n#  include \"Inventory/InfoPlistHelper.h\"\n"},
        {"Marlolib/Mac/Test.cpp", "#include \"tests/support/TestSupport.h\"\n#include \"local.h\"\n"},
        {"Inventory/Fine.cpp", "#include \"DataModel/AppInfo.h\"\n#include \"Inventory/Fine.h\"\n"},
        {"Sources/Engine.cpp", "// #include \"Engine/Later.h\" is only a comment here\n#include \"Engine/Later.h\"\n"},
        {"Programs/main.cpp", "#include \"Shell/AppDelegate.h\"\n#include \"Engine/Velkora.h\"\n"},
        {"Shell/AppDelegate.cpp", "#include \"UIHelpers/MainWindow.h\"\n#include \"AdditionalEmbeddedTools/X.h\"\n"},
        {"DataModel/CMakeLists.txt", "add_library(DataModel STATIC A.cpp)\ntarget_link_libraries(DataModel PUBLIC Marlolib\n  Inventory PRIVATE OpenSSL::Crypto)\n"},
        {"Inventory/CMakeLists.txt", "target_link_libraries(Inventory PUBLIC DataModel)\n"},
    };
    for (const File &f : files)
        ASSERT_TRUE(writeTextFile(root + QLatin1Char('/') + QLatin1String(f.path), QString::fromUtf8(f.text)));
    const QStringList expected = {
        QStringLiteral("DataModel/CMakeLists.txt: links Inventory"),
        QStringLiteral("DataModel/Up.h:3: includes #  include \"Inventory/InfoPlistHelper.h\""),
        QStringLiteral("Marlolib/Mac/Test.cpp:1: includes #include \"tests/support/TestSupport.h\""),
        QStringLiteral("Shell/AppDelegate.cpp:2: includes #include \"AdditionalEmbeddedTools/X.h\""),
        QStringLiteral("Sources/Engine.cpp:2: includes #include \"Engine/Later.h\""),
    };
    EXPECT_EQ(findViolations(root), expected);
}
