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
// places of the parts above the engine; the shell's delegate opens the windows
// and asks the client's protocol, so Shell/ sits above UIHelpers/ and Client/.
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
    {"UIHelpers", 8, nullptr},   // one library a subfolder: kWindowLayers
    {"Client", 8, "VelkoraClient"},
    {"Shell", 9, "VelkoraShell"},
    {"AdditionalEmbeddedTools", 10, nullptr},
    {"Programs", 11, "ProgramSupport"},
};

// The windows' libraries, one subfolder of UIHelpers/ each (a folder below one
// belongs to it), lowest first. A window layer includes and links its own folder
// and lower-ranked ones; window layers that share a rank stand side by side and
// include neither, so the main window and the web views meet only in the
// information panels and the blocks. A file of UIHelpers/ outside these folders
// has no place, so a new library there must be entered here.
const char kWindowsFolder[] = "UIHelpers";
const Layer kWindowLayers[] = {
    {"UIHelpers/Blocks", 0, "VelkoraUIHelpers"},
    {"UIHelpers/InfoPanels", 1, "VelkoraInfoPanels"},
    {"UIHelpers/MainWindow", 2, "VelkoraMainWindow"},
    {"UIHelpers/WebViews", 2, "VelkoraWebViews"},
    {"UIHelpers/Popover", 3, "VelkoraPopover"},
};

// Where a file or a library sits: its layer, and inside UIHelpers/ its window
// layer. A null layer is a place outside the layers (tests/, tools/, ...).
struct Place {
    const Layer *layer = nullptr;
    const Layer *windowLayer = nullptr;
};

bool isWindowsFolder(const Layer *layer) { return layer && qstrcmp(layer->folder, kWindowsFolder) == 0; }

// A path relative to the top of the tree: "UIHelpers/MainWindow/Settings/SettingsView.h".
Place placeOfPath(const QString &path)
{
    Place place;
    const QString top = path.section(QLatin1Char('/'), 0, 0);
    for (const Layer &layer : kLayers)
        if (top == QLatin1String(layer.folder)) place.layer = &layer;
    for (const Layer &window : kWindowLayers)
        if (path.startsWith(QLatin1String(window.folder) + QLatin1Char('/'))) place.windowLayer = &window;
    return place;
}

Place placeOfTarget(const QString &target)
{
    for (const Layer &layer : kLayers)
        if (layer.libraryTarget && target == QLatin1String(layer.libraryTarget)) return {&layer, nullptr};
    for (const Layer &window : kWindowLayers)
        if (target == QLatin1String(window.libraryTarget)) return placeOfPath(QLatin1String(window.folder) + QLatin1Char('/'));
    return {};
}

// Whether code at `from` may include or link what is at `to`.
bool mayUse(const Place &from, const Place &to)
{
    if (!to.layer || to.layer->rank > from.layer->rank) return false;
    if (isWindowsFolder(to.layer) && !to.windowLayer) return false;
    if (to.layer != from.layer || !isWindowsFolder(to.layer)) return true;
    return from.windowLayer
           && (to.windowLayer == from.windowLayer || to.windowLayer->rank < from.windowLayer->rank);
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
    static const QRegularExpression includeLine(QStringLiteral(R"re(^\s*#\s*include\s*"([^"/]+/[^"]*)")re"));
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
            const Place here = placeOfPath(relative);
            const QString text = readText(path);
            if (it.fileName() == QLatin1String("CMakeLists.txt")) {
                auto calls = linkCall.globalMatch(text);
                while (calls.hasNext()) {
                    const QStringList words = calls.next().captured(1).simplified().split(QLatin1Char(' '));
                    for (const QString &word : words) {
                        const Place target = placeOfTarget(word);
                        if (target.layer && !mayUse(here, target))
                            violations << QStringLiteral("%1: links %2").arg(relative, word);
                    }
                }
                continue;
            }
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const auto match = includeLine.match(lines.at(i));
                if (match.hasMatch() && !mayUse(here, placeOfPath(match.captured(1))))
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
        {"Shell/AppDelegate.cpp", "#include \"UIHelpers/MainWindow/MainWindow.h\"\n#include \"AdditionalEmbeddedTools/X.h\"\n"},
        {"Client/Proxy.cpp", "#include \"Client/Proxy.h\"\n#include \"Shell/CLIHelper.h\"\n"},
        // The windows' libraries: each includes its own folder (subfolders too)
        // and lower ones; the main window and the web views stand side by side.
        {"UIHelpers/Blocks/Cells.cpp", "#include \"UIHelpers/Blocks/Colors.h\"\n#include \"UIHelpers/InfoPanels/Sheet.h\"\n"},
        {"UIHelpers/InfoPanels/Sheet.cpp", "#include \"UIHelpers/Blocks/Colors.h\"\n#include \"Engine/Velkora.h\"\n"
                                           "#include \"UIHelpers/MainWindow/MainWindow.h\"\n"},
        {"UIHelpers/MainWindow/Settings/View.cpp", "#include \"UIHelpers/MainWindow/MainWindow.h\"\n"
                                                   "#include \"UIHelpers/InfoPanels/WebViews.h\"\n"
                                                   "#include \"UIHelpers/WebViews/DiscoverWebView.h\"\n"
                                                   "#include \"Shell/RegisteredSettings.h\"\n"},
        {"UIHelpers/WebViews/View.cpp", "#include \"UIHelpers/InfoPanels/WebViews.h\"\n#include \"UIHelpers/MainWindow/AppActions.h\"\n"
                                        "#include \"UIHelpers/Popover/Popover.h\"\n"},
        {"UIHelpers/Popover/Popover.cpp", "#include \"UIHelpers/MainWindow/AppActions.h\"\n#include \"UIHelpers/Blocks/Colors.h\"\n"
                                          "#include \"UIHelpers/Popover.h\"\n"},
        {"UIHelpers/Loose.cpp", "#include \"UIHelpers/Blocks/Colors.h\"\n#include \"Engine/Velkora.h\"\n"},
        {"DataModel/CMakeLists.txt", "add_library(DataModel STATIC A.cpp)\ntarget_link_libraries(DataModel PUBLIC Marlolib\n  Inventory PRIVATE OpenSSL::Crypto)\n"},
        {"Inventory/CMakeLists.txt", "target_link_libraries(Inventory PUBLIC DataModel)\n"},
        {"UIHelpers/MainWindow/CMakeLists.txt", "target_link_libraries(VelkoraMainWindow PUBLIC Engine VelkoraUIHelpers\n"
                                                "  VelkoraInfoPanels VelkoraWebViews VelkoraShell)\n"},
        {"UIHelpers/Popover/CMakeLists.txt", "target_link_libraries(VelkoraPopover PUBLIC VelkoraMainWindow VelkoraInfoPanels)\n"},
        {"UIHelpers/Blocks/CMakeLists.txt", "target_link_libraries(VelkoraUIHelpers PUBLIC DataModel VelkoraPopover)\n"},
        {"Engine/CMakeLists.txt", "target_link_libraries(Engine PUBLIC Notifications VelkoraInfoPanels)\n"},
    };
    for (const File &f : files)
        ASSERT_TRUE(writeTextFile(root + QLatin1Char('/') + QLatin1String(f.path), QString::fromUtf8(f.text)));
    const QStringList expected = {
        QStringLiteral("Client/Proxy.cpp:2: includes #include \"Shell/CLIHelper.h\""),
        QStringLiteral("DataModel/CMakeLists.txt: links Inventory"),
        QStringLiteral("DataModel/Up.h:3: includes #  include \"Inventory/InfoPlistHelper.h\""),
        QStringLiteral("Engine/CMakeLists.txt: links VelkoraInfoPanels"),
        QStringLiteral("Marlolib/Mac/Test.cpp:1: includes #include \"tests/support/TestSupport.h\""),
        QStringLiteral("Shell/AppDelegate.cpp:2: includes #include \"AdditionalEmbeddedTools/X.h\""),
        QStringLiteral("Sources/Engine.cpp:2: includes #include \"Engine/Later.h\""),
        QStringLiteral("UIHelpers/Blocks/CMakeLists.txt: links VelkoraPopover"),
        QStringLiteral("UIHelpers/Blocks/Cells.cpp:2: includes #include \"UIHelpers/InfoPanels/Sheet.h\""),
        QStringLiteral("UIHelpers/InfoPanels/Sheet.cpp:3: includes #include \"UIHelpers/MainWindow/MainWindow.h\""),
        QStringLiteral("UIHelpers/Loose.cpp:1: includes #include \"UIHelpers/Blocks/Colors.h\""),
        QStringLiteral("UIHelpers/MainWindow/CMakeLists.txt: links VelkoraShell"),
        QStringLiteral("UIHelpers/MainWindow/CMakeLists.txt: links VelkoraWebViews"),
        QStringLiteral("UIHelpers/MainWindow/Settings/View.cpp:3: includes #include \"UIHelpers/WebViews/DiscoverWebView.h\""),
        QStringLiteral("UIHelpers/MainWindow/Settings/View.cpp:4: includes #include \"Shell/RegisteredSettings.h\""),
        QStringLiteral("UIHelpers/Popover/Popover.cpp:3: includes #include \"UIHelpers/Popover.h\""),
        QStringLiteral("UIHelpers/WebViews/View.cpp:2: includes #include \"UIHelpers/MainWindow/AppActions.h\""),
        QStringLiteral("UIHelpers/WebViews/View.cpp:3: includes #include \"UIHelpers/Popover/Popover.h\""),
    };
    EXPECT_EQ(findViolations(root), expected);
}
