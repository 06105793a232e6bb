// Every picture the programs ask for by name is in the built bundle. The names
// are read from the sources: each call that loads a picture by name
// (imageNamed, and the helpers that hand their name on to it), with its name
// written out, held by a constant or variable set from written-out names, or
// (for names that rules work out) listed in kComputedNames below together with
// where they come from. A loading call whose name the test cannot tell fails it,
// so that a new picture is not forgotten.
#include "Platform/PropertyList.h"
#include "Shell/StatusMenuRules.h"
#include "tests/support/SourceScan.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kRoot = QStringLiteral(VELKORA_SOURCE_DIR);
const QString kResources = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources");

// The folders of the programs' code.
const QStringList kProductFolders{
    QStringLiteral("Platform"), QStringLiteral("Marlolib"),     QStringLiteral("DataModel"),     QStringLiteral("Inventory"),
    QStringLiteral("Sources"),  QStringLiteral("Installation"), QStringLiteral("Notifications"), QStringLiteral("Engine"),
    QStringLiteral("Shell"),    QStringLiteral("UIHelpers"),    QStringLiteral("Client"),        QStringLiteral("AdditionalEmbeddedTools"),
    QStringLiteral("Programs")};

QByteArray readSource(const QString &relative)
{
    QFile file(kRoot + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of the QStringLiterals in a piece of code.
QStringList writtenNames(const QByteArray &code)
{
    static const QRegularExpression literal(QStringLiteral(R"re(QStringLiteral\("([^"]*)"\))re"));
    QStringList names;
    for (const QRegularExpressionMatch &m : literal.globalMatch(QString::fromUtf8(code))) names << m.captured(1);
    return names;
}

// The QStringLiterals matched by the first group of `pattern` in a file.
QStringList namesMatching(const QString &relative, const QString &pattern)
{
    QStringList names;
    const QRegularExpression re(pattern);
    for (const QRegularExpressionMatch &m : re.globalMatch(QString::fromUtf8(TestSupport::scanSource(readSource(relative)).code)))
        names << writtenNames(m.captured(1).toUtf8());
    return names;
}

// The QStringLiterals in the body of the function `name` of a file.
QStringList namesInFunction(const QString &relative, const QString &name)
{
    const QByteArray code = TestSupport::scanSource(readSource(relative)).code;
    const QRegularExpressionMatch head =
        QRegularExpression(QStringLiteral(R"(\b%1\s*\([^)]*\)\s*(const\s*)?\{)").arg(name)).match(QString::fromUtf8(code));
    if (!head.hasMatch()) return {};
    const qsizetype open = code.indexOf('{', QString::fromUtf8(code).left(head.capturedStart()).toUtf8().size());
    int depth = 0;
    for (qsizetype k = open; k < code.size(); ++k) {
        if (code.at(k) == '{') ++depth;
        else if (code.at(k) == '}' && --depth == 0) return writtenNames(code.mid(open, k - open));
    }
    return {};
}

// The names that the engine's event rules give their notices and alerts: the
// fourth field of every Notice{...} and every iconName set.
QStringList noticeIconNames()
{
    const QString file = QStringLiteral("Shell/EngineEventRules.cpp");
    QStringList names = namesMatching(file, QStringLiteral(R"(iconName\s*=\s*([^;]*);)"));
    const QByteArray code = TestSupport::scanSource(readSource(file)).code;
    for (qsizetype at = code.indexOf("Notice{"); at >= 0; at = code.indexOf("Notice{", at + 1)) {
        const qsizetype open = at + 6;
        QByteArray inner = code.mid(open);
        inner[0] = '(';
        const QList<QByteArray> fields = TestSupport::splitArguments(TestSupport::argumentsAt(inner, 0));
        if (fields.size() >= 4) names << writtenNames(fields.at(3));
    }
    return names;
}

// The menu-bar pictures for every count of pending updates a Mac can have (its
// applications are fewer than 10,000), with and without badges, while scanning or not.
QStringList menubarNames()
{
    QStringList names;
    for (qsizetype pending : {0, 1, 9, 10, 99, 100, 999, 1000, 9999})
        for (bool badges : {false, true})
            for (bool scanning : {false, true}) names << StatusMenuRules::menubarImageName(pending, badges, scanning);
    return names;
}

// A loading call whose name the code works out: the file and the call's name
// argument as written, and the names it can be. A helper that hands its name on
// to imageNamed has no names of its own (the calls of the helper are read).
struct ComputedName {
    const char *file;
    const char *argument;
    std::function<QStringList()> names;
};
const QStringList kHandedOn{QStringLiteral("(handed on)")};
const ComputedName kComputedNames[] = {
    {"Shell/AppDelegateStatus.cpp", "StatusMenuRules::menubarImageName(pending, badges, scanning)", menubarNames},
    {"Shell/AppDelegateReactions.cpp", "notice.iconName", noticeIconNames},
    {"Shell/AppDelegateReactions.cpp", "report.iconName", noticeIconNames},
    // The information sheet's buttons: setImage(tag, name) hands its name on.
    {"UIHelpers/InfoPanels/AppInfoPanelHelper.cpp", "imageName", [] { return kHandedOn; }},
    // The badges of the name cells: badgeImage(name) hands its name on; the names
    // are the badges the table's rules give a record.
    {"UIHelpers/Blocks/TableCells.cpp", "imageName", [] { return kHandedOn; }},
    {"UIHelpers/Blocks/TableCells.cpp", "name",
     [] { return namesInFunction(QStringLiteral("UIHelpers/MainWindow/AppTableColumns.cpp"), QStringLiteral("badgesFor")); }},
    // The information buttons: AppTableModel::infoIcon(name) hands its name on.
    {"UIHelpers/MainWindow/AppTableModel.cpp", "name", [] { return kHandedOn; }},
    {"UIHelpers/MainWindow/AppTableModel.cpp", "infoIconName(*app)",
     [] { return namesInFunction(QStringLiteral("UIHelpers/MainWindow/AppTableColumns.cpp"), QStringLiteral("infoIconName")); }},
    {"UIHelpers/Popover/Popover.cpp", "button.imageName",
     [] { return namesMatching(QStringLiteral("UIHelpers/Popover/PopoverRules.cpp"), QStringLiteral(R"(imageName\s*=\s*([^;]*);)")); }},
};

// The calls that load a picture by name, and which of their arguments is the name.
struct Loader {
    const char *function;
    int nameArgument;
};
const Loader kLoaders[] = {{"imageNamed", 0}, {"setImage", 1}, {"badgeImage", 0}, {"infoIcon", 0}};

struct Found {
    QSet<QString> names;
    QStringList unknown;       // "<file>:<line>: <argument>"
    QSet<QString> usedRows;    // "<file>|<argument>" of kComputedNames
};

// The names a constant or variable of the file holds: the written-out names of
// the closest assignment before `at` (within 40 lines, in the same function as
// far as the code shows).
QStringList namesOfVariable(const QByteArray &code, qsizetype at, const QString &name)
{
    if (!QRegularExpression(QStringLiteral(R"(^[A-Za-z_]\w*$)")).match(name).hasMatch()) return {};
    const QRegularExpression assignment(QStringLiteral(R"(\b%1\s*=\s*([^;]*);)").arg(name));
    QStringList names;
    const QString before = QString::fromUtf8(code.left(at));
    for (const QRegularExpressionMatch &m : assignment.globalMatch(before)) names = writtenNames(m.captured(1).toUtf8());
    if (!names.isEmpty()) return names;
    // A constant of the file defined after its use.
    const QRegularExpressionMatch later = assignment.match(QString::fromUtf8(code));
    return later.hasMatch() ? writtenNames(later.captured(1).toUtf8()) : QStringList();
}

Found findNames()
{
    Found found;
    for (const QString &relative : TestSupport::sourceFiles(kRoot, kProductFolders)) {
        const QByteArray code = TestSupport::scanSource(readSource(relative)).code;
        for (const Loader &loader : kLoaders) {
            const QRegularExpression call(QStringLiteral(R"(\b%1\s*\()").arg(QString::fromLatin1(loader.function)));
            const QString text = QString::fromUtf8(code);
            for (const QRegularExpressionMatch &m : call.globalMatch(text)) {
                const qsizetype open = text.left(m.capturedEnd() - 1).toUtf8().size();
                const QByteArray arguments = TestSupport::argumentsAt(code, open);
                // Declarations and definitions name their parameters' types.
                if (arguments.contains("const QString &") || arguments.contains("const QImage &")) continue;
                const QList<QByteArray> parts = TestSupport::splitArguments(arguments);
                if (parts.size() <= loader.nameArgument) continue;
                const QByteArray argument = parts.at(loader.nameArgument).simplified();
                const int line = int(code.left(open).count('\n')) + 1;
                if (argument == "QString()") continue;   // no picture
                bool listed = false;
                for (const ComputedName &row : kComputedNames) {
                    if (relative != QLatin1String(row.file) || argument != row.argument) continue;
                    listed = true;
                    found.usedRows << relative + QLatin1Char('|') + QString::fromUtf8(row.argument);
                    const QStringList names = row.names();
                    if (names != kHandedOn) {
                        if (names.isEmpty()) found.unknown << QStringLiteral("%1:%2: %3 (its rule names nothing)").arg(relative).arg(line).arg(QString::fromUtf8(argument));
                        for (const QString &name : names) found.names << name;
                    }
                }
                if (listed) continue;
                QStringList names = writtenNames(argument);
                if (names.isEmpty()) names = namesOfVariable(code, open, QString::fromUtf8(argument));
                if (names.isEmpty()) found.unknown << QStringLiteral("%1:%2: %3").arg(relative).arg(line).arg(QString::fromUtf8(argument));
                for (const QString &name : names) found.names << name;
            }
        }
    }
    return found;
}

bool isPicture(const QString &path)
{
    QImageReader reader(path);
    return reader.canRead() && !reader.read().isNull();
}

} // namespace

TEST(BundleImages, EveryPictureAskedForIsInTheBundle)
{
    const Found found = findNames();
    EXPECT_TRUE(found.unknown.isEmpty()) << "pictures whose names the test cannot tell (list them in kComputedNames):\n"
                                         << found.unknown.join(QLatin1Char('\n')).toStdString();
    for (const ComputedName &row : kComputedNames)
        EXPECT_TRUE(found.usedRows.contains(QString::fromLatin1(row.file) + QLatin1Char('|') + QString::fromLatin1(row.argument)))
            << "no longer in the code: " << row.file << ": " << row.argument;
    // The scan reads what it should: the program's icons, the rows' and the
    // menu bar's pictures are among the names.
    for (const char *name : {"AppIcon", "AppIconRound", "icon_mainwindow_info_1", "icon_mainwindow_info_3", "appbadge_arm",
                             "icon_menubar_withupdates_4_wip", "warning", "failure", "overlay_help_infobutton", "icon-filehorse"})
        EXPECT_TRUE(found.names.contains(QString::fromLatin1(name))) << name;

    QStringList missing;
    for (const QString &name : found.names)
        if (!isPicture(kResources + QLatin1Char('/') + name + QStringLiteral(".png"))) missing << name;
    missing.sort();
    EXPECT_TRUE(missing.isEmpty()) << "not in " << kResources.toStdString() << ":\n" << missing.join(QLatin1Char('\n')).toStdString();
}

// The desktop program and the link installer name their icon in their bundle's
// information, and it is there.
TEST(BundleImages, BothWindowedProgramsCarryTheirIcon)
{
    for (const QString &bundle : {QStringLiteral(VELKORA_APP_DIR), kResources + QStringLiteral("/VelkoraInstallHelper.app")}) {
        const QVariantMap info = Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap();
        const QString icon = info.value(QStringLiteral("CFBundleIconFile")).toString();
        EXPECT_EQ(icon, QStringLiteral("AppIcon.png")) << bundle.toStdString();
        EXPECT_TRUE(isPicture(bundle + QStringLiteral("/Contents/Resources/") + icon)) << bundle.toStdString();
    }
}
