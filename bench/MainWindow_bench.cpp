// The main window's Apps view with 2,000 applications, beside the floor of a
// plain QTableView over a QStandardItemModel that holds the same texts and icons
// (sorting and searching through a QSortFilterProxyModel):
//
//   open:   build the view, fill the table and paint the window once;
//   sort:   sort by each of the five sortable columns, painting after each;
//   search: type a five-letter search text one letter at a time, painting after each.
//
// The floor's icons are decoded before it is timed; the view decodes the icons
// of the rows it paints. Each process prints its peak memory when it ends: run
// one side alone (--benchmark_filter=Ours or =Floor) to read it.
#include "Engine/Velkora.h"
#include "Inventory/AppIconImage.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/AppTableColumns.h"
#include "UIHelpers/MainWindow.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kRecords = 2000;
const QSize kWindowSize(1100, 720);
const char *const kSearch = "ample";   // typed one letter at a time

std::unique_ptr<Velkora> gEngine;
QList<QImage> gIcons;   // the floor's pictures, by record

QByteArray iconData(int i)
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(u'A' + i % 26)));
    painter.end();
    return AppIconImage::jpeg2000Data(image, 0.95);
}

// Records as a scan leaves them: names, versions, dates, update states, icons.
void makeRecords()
{
    gEngine = std::make_unique<Velkora>();
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    QList<QByteArray> icons;
    for (int i = 0; i < 24; ++i) icons << iconData(i);
    for (int i = 0; i < kRecords; ++i) {
        auto app = std::make_shared<AppInfo>();
        const QString name = QStringLiteral("%1 Example Tool %2").arg(QChar(u'A' + (i * 7) % 26)).arg(i);
        app->setFilesystemName(name);
        app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/%1.app").arg(name)));
        app->setBundleIdentifier(QStringLiteral("com.vendor%1.tool%2").arg(i % 113).arg(i));
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("%1.%2").arg(i % 9).arg(i % 17),
                                                           QStringLiteral("%1").arg(1000 + i), QStringLiteral("%1.%2").arg(i % 9).arg(i % 17)));
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("%1.%2").arg(i % 9).arg(i % 17 + (i % 3 ? 1 : 0)),
                                                        QStringLiteral("%1").arg(2000 + i), QStringLiteral("%1.%2").arg(i % 9).arg(i % 17 + (i % 3 ? 1 : 0))));
        app->setHasUpdate(i % 3 ? 1 : 0);
        app->setSupportedForUpdating(i % 4 != 0);
        app->setUpdateInfoSource(i % 5 == 0 ? UpdateInfoSourceMacAppStore : UpdateInfoSourceSparkleFeed);
        app->setSoftwareType(1);
        if (i % 2) app->setInstalledReleaseDate(QDateTime::fromSecsSinceEpoch(1600000000LL + i * 3600, Qt::UTC));
        if (i % 3) app->setNewestReleaseDate(QDateTime::fromSecsSinceEpoch(1700000000LL + i * 60, Qt::UTC));
        cache->setObjectForKeyedSubscript(name, app->cacheKey(AppInfo::CacheKey::DisplayName));
        cache->setObjectForKeyedSubscript(icons.at(i % icons.size()), app->cacheKey(AppInfo::CacheKey::IconData));
        gEngine->insertObjectInAllAppInfos(app);
    }
    for (const auto &app : gEngine->allAppInfos()) gIcons << AppIcons::iconOf(*app);
}

// ---- Ours

struct OursWindow {
    std::unique_ptr<QWidget> window;
    MainWindow *controller = nullptr;

    OursWindow()
    {
        window = std::make_unique<QWidget>();
        controller = new MainWindow(gEngine.get(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller->loadAppsView(window.get()));
        window->resize(kWindowSize);
        controller->awakeFromNib();
    }
    ~OursWindow() { controller->windowWillClose(); }
};

void BM_Open_Ours(benchmark::State &state)
{
    for (auto _ : state) {
        auto ours = std::make_unique<OursWindow>();
        benchmark::DoNotOptimize(ours->window->grab());
        state.PauseTiming();
        ours.reset();
        state.ResumeTiming();
    }
}

void BM_SortEachColumn_Ours(benchmark::State &state)
{
    OursWindow ours;
    for (auto _ : state) {
        for (int column = 0; column < AppTableColumns::ColumnCount; ++column) {
            const auto prototype = AppTableColumns::sortPrototype(column);
            if (!prototype) continue;
            ours.controller->setTableSort(prototype->key, true);
            benchmark::DoNotOptimize(ours.window->grab());
        }
    }
}

void BM_TypeSearch_Ours(benchmark::State &state)
{
    OursWindow ours;
    for (auto _ : state) {
        QString typed;
        for (const char *c = kSearch; *c; ++c) {
            typed += QLatin1Char(*c);
            ours.controller->searchField->setText(typed);
            benchmark::DoNotOptimize(ours.window->grab());
        }
        state.PauseTiming();
        ours.controller->searchField->clear();
        state.ResumeTiming();
    }
}

// ---- The floor

struct FloorWindow {
    std::unique_ptr<QWidget> window;
    QStandardItemModel *model = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    QTableView *view = nullptr;

    FloorWindow()
    {
        window = std::make_unique<QWidget>();
        model = new QStandardItemModel(0, AppTableColumns::ColumnCount, window.get());
        const QIcon info(QPixmap(20, 20));
        const auto records = gEngine->allAppInfos();
        for (int i = 0; i < records.size(); ++i) {
            const AppInfo &app = *records.at(i);
            const auto installed = app.installedVersion(), newest = app.newestVersion();
            QList<QStandardItem *> row;
            row << new QStandardItem(QIcon(QPixmap::fromImage(gIcons.at(i))), QString());
            row << new QStandardItem(app.displayName());
            row << new QStandardItem(installed ? installed->distinguishableVersion() : QString());
            auto *newestItem = new QStandardItem(newest ? newest->distinguishableVersion() : QString());
            newestItem->setForeground(app.hasUpdate() ? QColor(191, 51, 25) : QColor(0, 153, 76));
            row << newestItem;
            row << new QStandardItem(info, QString());
            row << new QStandardItem(app.hasUpdate() ? QStringLiteral("Update App") : QString());
            model->appendRow(row);
        }
        proxy = new QSortFilterProxyModel(window.get());
        proxy->setSourceModel(model);
        proxy->setFilterKeyColumn(AppTableColumns::NameColumn);
        proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
        view = new QTableView;
        view->setModel(proxy);
        view->verticalHeader()->setVisible(false);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(36);
        view->setIconSize(QSize(32, 32));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(kWindowSize);
    }
};

void BM_Open_Floor(benchmark::State &state)
{
    for (auto _ : state) {
        auto floor = std::make_unique<FloorWindow>();
        benchmark::DoNotOptimize(floor->window->grab());
        state.PauseTiming();
        floor.reset();
        state.ResumeTiming();
    }
}

void BM_SortEachColumn_Floor(benchmark::State &state)
{
    FloorWindow floor;
    for (auto _ : state) {
        for (int column = 0; column < AppTableColumns::ColumnCount; ++column) {
            if (column == AppTableColumns::InfoColumn) continue;
            floor.proxy->sort(column, Qt::AscendingOrder);
            benchmark::DoNotOptimize(floor.window->grab());
        }
    }
}

void BM_TypeSearch_Floor(benchmark::State &state)
{
    FloorWindow floor;
    for (auto _ : state) {
        QString typed;
        for (const char *c = kSearch; *c; ++c) {
            typed += QLatin1Char(*c);
            floor.proxy->setFilterFixedString(typed);
            benchmark::DoNotOptimize(floor.window->grab());
        }
        state.PauseTiming();
        floor.proxy->setFilterFixedString(QString());
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_Open_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortEachColumn_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortEachColumn_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeSearch_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeSearch_Floor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks<QApplication>(
        args.argc, args.argv,
        [](const QString &) {
            RegisteredSettings::registerDefaults();
            makeRecords();
        },
        [] {
            gIcons.clear();
            gEngine.reset();
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::fprintf(stderr, "peak memory: %ld KiB\n", usage.ru_maxrss);
        });
}
