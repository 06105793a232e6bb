// The placeholder test of application icons, beside the floor of the same pixel
// walk done directly on the image: counting the white pixels of 128 x 128.
#include "Inventory/IconHelper.h"
#include "Platform/Workspace.h"

#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>

namespace {

// An ordinary icon: a coloured picture with a white highlight.
QImage ordinaryIcon()
{
    QImage image(128, 128, QImage::Format_ARGB32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) image.setPixel(x, y, qRgba(40 + x, 80 + y / 2, 200, 255));
    for (int y = 10; y < 40; ++y)
        for (int x = 10; x < 40; ++x) image.setPixel(x, y, qRgba(255, 255, 255, 255));
    return image;
}

int countWhite(const QImage &image)
{
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) white += line[x] == 0xFFFFFFFFu ? 1 : 0;
    }
    return white;
}

void BM_PlaceholderTest_OrdinaryIcon(benchmark::State &state)
{
    const QImage image = ordinaryIcon();
    for (auto _ : state) benchmark::DoNotOptimize(IconHelper::isIncompatibleIcon(image));
}

void BM_PlaceholderTest_BlankSheet(benchmark::State &state)
{
    const QImage image = Platform::Workspace::blankSheetPlaceholderIcon();
    for (auto _ : state) benchmark::DoNotOptimize(IconHelper::isIncompatibleIcon(image));
}

void BM_Floor_CountWhitePixels(benchmark::State &state)
{
    const QImage image = Platform::Workspace::blankSheetPlaceholderIcon();
    for (auto _ : state) benchmark::DoNotOptimize(countWhite(image));
}

} // namespace

BENCHMARK(BM_PlaceholderTest_OrdinaryIcon);
BENCHMARK(BM_PlaceholderTest_BlankSheet);
BENCHMARK(BM_Floor_CountWhitePixels);
VELKORA_INTERLEAVED_BENCHMARK_MAIN()
