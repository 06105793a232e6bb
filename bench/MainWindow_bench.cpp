// The main window's Apps view with 2,000 applications, beside the floor of a
// plain QTableView over a QStandardItemModel that holds the same texts and icons
// (sorting and searching through a QSortFilterProxyModel):
//
//   open:   build the view, fill the table and paint the window once;
//   sort:   sort by each of the five sortable columns, painting after each;
//   search: type a five-letter search text one letter at a time, painting after each.
//
// And the main thread's part of a rescan of every application with all 2,000
// rows chosen, beside the same rescan with none chosen (its floor): what keeping
// the chosen rows chosen through the scan costs. Its CPU column is the main
// thread's processor time.
//
// Both decode the icons of the rows they paint, inside the timing, and keep what
// they decoded while the window lives: the view from the records' kept icon data,
// the floor from the same JPEG 2000 bytes with OpenJPEG directly, each scaled to
// the 32-pixel cell. Each process prints its peak memory when it ends: run one
// side alone (--benchmark_filter=Ours or =Floor) to read it.
#include "Engine/Velkora.h"
#include "Inventory/AppIconImage.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/NotificationCenter.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <openjpeg.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kRecords = 2000;
const QSize kWindowSize(1100, 720);
const char *const kSearch = "ample";   // typed one letter at a time

std::unique_ptr<Velkora> gEngine;
QList<QByteArray> gIconData;   // the floor's JPEG 2000 bytes, by record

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

// The record of application i as a scan makes it: name, versions, dates,
// update state. Its display name and icon are kept in the cache by its path.
std::shared_ptr<AppInfo> makeRecord(int i)
{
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
    return app;
}

// Records as a scan leaves them, with their display names and icons.
void makeRecords()
{
    gEngine = std::make_unique<Velkora>();
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    QList<QByteArray> icons;
    for (int i = 0; i < 24; ++i) icons << iconData(i);
    for (int i = 0; i < kRecords; ++i) {
        const auto app = makeRecord(i);
        cache->setObjectForKeyedSubscript(app->filesystemName(), app->cacheKey(AppInfo::CacheKey::DisplayName));
        cache->setObjectForKeyedSubscript(icons.at(i % icons.size()), app->cacheKey(AppInfo::CacheKey::IconData));
        gEngine->insertObjectInAllAppInfos(app);
    }
    for (const auto &app : gEngine->allAppInfos()) gIconData << app->iconData();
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

// ---- A rescan with the rows chosen

// The main thread's part of a rescan of every application: the engine puts
// each record made again in its old record's place and reports it, and the
// window takes the reports in batches, at most one every 100 ms. Timed: the
// scan's start, each batch from its reports until its rows are painted, and the
// scan's end. Not timed: making the new records, choosing the rows, and the wait
// for the next batch's turn. A batch of 40 records: a scan of 400 applications a
// second, 50 batches.
constexpr int kRescanBatch = 40;
constexpr qint64 kBatchInterval = 100;   // ms, as the window waits between batches

void post(const QString &name, const QVariantMap &userInfo = {})
{
    Platform::NotificationCenter::defaultCenter()->post(name, gEngine.get(), userInfo);
}

void rescanEveryApp(benchmark::State &state, bool chooseAll)
{
    OursWindow ours;
    ours.window->show();
    MyTableView *table = ours.controller->tableView;
    QItemSelectionModel *selection = table->selectionModel();
    for (auto _ : state) {
        state.PauseTiming();
        if (chooseAll) table->selectAll();
        else selection->clearSelection();
        const qsizetype chosen = selection->selectedRows().size();
        const Velkora::AppInfoList before = gEngine->allAppInfos();
        std::vector<std::shared_ptr<AppInfo>> made;
        made.reserve(size_t(before.size()));
        for (int i = 0; i < before.size(); ++i) made.push_back(makeRecord(i));
        QCoreApplication::processEvents();
        QElapsedTimer sinceShown;
        state.ResumeTiming();

        gEngine->setIsCurrentlyScanning(true);
        post(VelkoraScanDidBeginNotification, {{QStringLiteral("fullScan"), false}});
        for (int first = 0; first < int(made.size()); first += kRescanBatch) {
            if (sinceShown.isValid()) {
                state.PauseTiming();
                while (sinceShown.elapsed() <= kBatchInterval) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    QThread::msleep(2);
                }
                state.ResumeTiming();
            }
            const int end = std::min(first + kRescanBatch, int(made.size()));
            for (int i = first; i < end; ++i) {
                gEngine->replaceObjectInAllAppInfosAtIndex(i, made.at(size_t(i)));
                post(VelkoraScanDidStopScanningAppNotification,
                     {{QStringLiteral("oldAppInfo"), QVariant::fromValue(before.at(i))},
                      {QStringLiteral("newAppInfo"), QVariant::fromValue(made.at(size_t(i)))},
                      {QStringLiteral("path"), made.at(size_t(i))->path()}});
            }
            while (ours.controller->model()->rowOf(made.at(size_t(end - 1))) < 0) QCoreApplication::processEvents();
            QCoreApplication::processEvents();   // the paint
            sinceShown.start();
        }
        gEngine->setIsCurrentlyScanning(false);
        post(VelkoraScanDidFinishNotification, {{QStringLiteral("fullScan"), false}});
        QCoreApplication::processEvents();

        state.PauseTiming();
        if (selection->selectedRows().size() != chosen) {
            std::fprintf(stderr, "the rescan did not keep the %lld chosen rows\n", static_cast<long long>(chosen));
            std::abort();
        }
        state.ResumeTiming();
    }
}

void BM_RescanAllChosen_Ours(benchmark::State &state) { rescanEveryApp(state, true); }
void BM_RescanNoneChosen_Floor(benchmark::State &state) { rescanEveryApp(state, false); }

// ---- The floor

// A JPEG 2000 file (JP2) in memory decoded with OpenJPEG into 8-bit RGBA.
struct ReadMemory {
    const QByteArray *bytes;
    qint64 at = 0;
};

OPJ_SIZE_T readMemory(void *buffer, OPJ_SIZE_T size, void *user)
{
    auto *m = static_cast<ReadMemory *>(user);
    const qint64 left = m->bytes->size() - m->at;
    if (left <= 0) return OPJ_SIZE_T(-1);
    const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(size, OPJ_SIZE_T(left));
    std::memcpy(buffer, m->bytes->constData() + m->at, n);
    m->at += qint64(n);
    return n;
}
OPJ_OFF_T skipMemory(OPJ_OFF_T offset, void *user)
{
    static_cast<ReadMemory *>(user)->at += offset;
    return offset;
}
OPJ_BOOL seekMemory(OPJ_OFF_T offset, void *user)
{
    static_cast<ReadMemory *>(user)->at = offset;
    return OPJ_TRUE;
}
void quiet(const char *, void *) {}

QImage decodeJp2(const QByteArray &bytes)
{
    ReadMemory memory{&bytes};
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(bytes.size()));
    opj_stream_set_read_function(stream, readMemory);
    opj_stream_set_skip_function(stream, skipMemory);
    opj_stream_set_seek_function(stream, seekMemory);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t *image = nullptr;
    QImage out;
    if (opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)
        && opj_end_decompress(codec, stream) && image->numcomps == 4) {
        const int w = int(image->comps[0].w), h = int(image->comps[0].h);
        out = QImage(w, h, QImage::Format_RGBA8888);
        for (int y = 0; y < h; ++y) {
            uchar *line = out.scanLine(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) line[x * 4 + c] = uchar(image->comps[c].data[y * w + x]);
        }
    }
    if (image) opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return out;
}

// The items' texts, and the icons decoded when a row is first painted.
class FloorModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DecorationRole || index.column() != AppTableColumns::IconColumn)
            return QStandardItemModel::data(index, role);
        auto found = m_icons.constFind(index.row());
        if (found == m_icons.constEnd()) {
            const QImage image = decodeJp2(gIconData.at(index.row()));
            found = m_icons.insert(index.row(), QIcon(QPixmap::fromImage(
                                                    image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
        }
        return *found;
    }

private:
    mutable QHash<int, QIcon> m_icons;
};

struct FloorWindow {
    std::unique_ptr<QWidget> window;
    QStandardItemModel *model = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    QTableView *view = nullptr;

    FloorWindow()
    {
        window = std::make_unique<QWidget>();
        model = new FloorModel(0, AppTableColumns::ColumnCount, window.get());
        const QIcon info(QPixmap(20, 20));
        const auto records = gEngine->allAppInfos();
        for (int i = 0; i < records.size(); ++i) {
            const AppInfo &app = *records.at(i);
            const auto installed = app.installedVersion(), newest = app.newestVersion();
            QList<QStandardItem *> row;
            row << new QStandardItem(QString());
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
// One rescan per repetition: each takes 50 waits of 100 ms besides its timed work.
BENCHMARK(BM_RescanAllChosen_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RescanNoneChosen_Floor)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks<QApplication>(
        args.argc, args.argv,
        [](const QString &) {
            RegisteredSettings::registerDefaults();
            makeRecords();
            // The floor reads the same pictures as the view.
            const auto first = gEngine->allAppInfos().first();
            if (decodeJp2(first->iconData()).convertToFormat(QImage::Format_ARGB32)
                != AppIcons::iconOf(*first).convertToFormat(QImage::Format_ARGB32)) {
                std::fprintf(stderr, "the floor decodes other icons than the view\n");
                std::abort();
            }
        },
        [] {
            gIconData.clear();
            gEngine.reset();
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            std::fprintf(stderr, "peak memory: %ld KiB\n", usage.ru_maxrss);
        });
}
