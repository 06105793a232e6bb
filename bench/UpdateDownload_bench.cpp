// One update's heavy steps on a 200 MB ZIP served on loopback by the product
// server's double (a process of its own):
//
//   BM_UpdateDownloadChecksumExtract: HTTPFileDownloader into a fresh folder,
//     AppUpdateHelper::SHA256ChecksumForFileAtPath, and the ZIP unarchiver (the
//     ditto stand-in over libarchive).
//   BM_Floor: the same three steps with curl, sha256sum and bsdtar.
//
// Wall time (the tools do their work in child processes). The counter gives the
// largest resident set of this process so far, in KiB; run each benchmark alone
// under /usr/bin/time -v for the peak of the whole process tree.
//
//   update_download_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "Installation/AppUpdateHelper.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/ChildProcess.h"
#include "Sources/HTTPTransfers.h"
#include "bench/Interleaving.h"

#include "bench/ProductServerProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// Before any timing, main builds one archive, records its digest and address in the globals below,
// and starts the server that offers it. Both benchmarks read those globals and fetch, verify and
// unpack that same archive, each in its own subfolder of the work folder, so their times can be
// compared. A failed step marks the benchmark as skipped and ends its loop. The work folder is
// deleted only once the library is gone and the server has been stopped.
constexpr int kFileCount = 20;
// Must stay a multiple of 4, because writeZip fills the buffer in 4-byte steps; 10,000,000 bytes
// take 2,500,000 steps exactly.
constexpr qint64 kFileSize = 10 * 1000 * 1000;

QString g_work;
QUrl g_url;
// Lowercase hexadecimal: BM_Floor matches it, case-sensitively, against the start of what
// sha256sum prints.
QString g_sha256;

bool writeZip(const QString &path)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression-level=1");
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) return false;
    // The fixed seed gives the same archive contents on each run. The generator carries on from
    // file to file, so the blobs differ from one another.
    QRandomGenerator generator(7);
    QByteArray data(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < kFileCount; ++i) {
        // Half random, half repeated text: the inflater has work to do.
        for (qint64 k = 0; k < kFileSize; k += 4) {
            // Blocks of 4096 bytes alternate: k from 0 to 4095 gives block 0, random; k from 4096
            // to 8191 gives block 1, the repeated word.
            const quint32 v = (k / 4096) % 2 ? 0x61626364u : generator.generate();
            std::memcpy(data.data() + k, &v, 4);
        }
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, QStringLiteral("Big.app/Contents/Resources/blob%1").arg(i).toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, and it must match the bytes that
        // follow.
        archive_entry_set_size(e, kFileSize);
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(e);
    }
    // Closing writes the ZIP's central directory, without which the archive can't be read
    // normally, so its result counts too.
    return archive_write_close(a) == ARCHIVE_OK && archive_write_free(a) == ARCHIVE_OK;
}

// Returns -1 when the program can't be started, otherwise its exit status; callers treat anything
// but 0 as failure.
int run(const QStringList &command)
{
    Platform::ChildProcess child;
    if (!child.start(command, Platform::ChildProcess::Output::Inherited)) return -1;
    child.readOutput(Platform::ChildProcess::ReadUntil::Exit, nullptr, nullptr);
    return child.exitStatus();
}

// Keeps only the pieces tagged 1 and drops the rest. A program that can't start gives an empty
// text, which BM_Floor then reports as a differing checksum.
QString capture(const QStringList &command)
{
    Platform::ChildProcess child;
    QByteArray out;
    if (!child.start(command, Platform::ChildProcess::Output::Separate)) return {};
    child.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int s, const QByteArray &b) {
        if (s == 1) out += b;
    }, nullptr);
    return QString::fromUtf8(out);
}

void memoryCounters(benchmark::State &state)
{
    // A high-water mark that never falls: it includes the setup in main and benchmarks that ran
    // earlier in this process.
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    state.counters["maxRSS_self_KiB"] = double(self.ru_maxrss);
}

void BM_UpdateDownloadChecksumExtract(benchmark::State &state)
{
    for (auto _ : state) {
        const QString folder = g_work + QStringLiteral("/ours");
        // Clearing the previous iteration's files falls inside the timed loop, here and in
        // BM_Floor alike.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString zip = folder + QStringLiteral("/Big.zip");
        HTTPTransferError error;
        if (!HTTPFileDownloader::downloadURL(g_url, zip, {}, &error, nullptr, nullptr)) {
            state.SkipWithError("download failed");
            break;
        }
        if (AppUpdateHelper::SHA256ChecksumForFileAtPath(zip) != g_sha256) {
            state.SkipWithError("checksum differs");
            break;
        }
        const auto unarchiver = QZSUUnarchiver::unarchiverForPath(zip, QString(), QString());
        // A result from unarchive() that tests true means failure.
        if (!unarchiver || unarchiver->unarchive()) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    // Counts unpacked bytes, 20 * 10,000,000 = 200,000,000 per iteration, not the smaller size of
    // the ZIP that is transferred.
    state.SetBytesProcessed(state.iterations() * kFileCount * kFileSize);
    memoryCounters(state);
}

void BM_Floor(benchmark::State &state)
{
    for (auto _ : state) {
        const QString folder = g_work + QStringLiteral("/floor");
        QDir(folder).removeRecursively();
        // bsdtar's -C needs a folder that already exists.
        QDir().mkpath(folder + QStringLiteral("/Big_folder"));
        const QString zip = folder + QStringLiteral("/Big.zip");
        if (run({QStringLiteral("/usr/bin/curl"), QStringLiteral("-s"), QStringLiteral("-o"), zip, g_url.toString()}) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        // sha256sum prints the file name after the digest, hence a prefix match.
        if (!capture({QStringLiteral("/usr/bin/sha256sum"), zip}).startsWith(g_sha256)) {
            state.SkipWithError("checksum differs");
            break;
        }
        if (run({QStringLiteral("/usr/bin/bsdtar"), QStringLiteral("-xf"), zip, QStringLiteral("-C"),
                 folder + QStringLiteral("/Big_folder")}) != 0) {
            state.SkipWithError("bsdtar failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileCount * kFileSize);
    memoryCounters(state);
}

} // namespace

BENCHMARK(BM_UpdateDownloadChecksumExtract)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int originalArgc, char **originalArgv)
{
    InterleavedArguments args(originalArgc, originalArgv);
    int argc = args.argc;
    char **argv = args.argv;
    // A writable array, since mkdtemp replaces the X's in place; base points into it.
    char templ[] = "/tmp/velkora-bench-XXXXXX";
    const char *base = ::mkdtemp(templ);
    if (!base) return 2;
    g_work = QString::fromLocal8Bit(base);
    QDir().mkpath(g_work + QStringLiteral("/home"));
    QDir().mkpath(g_work + QStringLiteral("/served/downloads"));
    ::setenv("HOME", QFile::encodeName(g_work + QStringLiteral("/home")).constData(), 1);
    ::setenv("VELKORA_ROOT", QFile::encodeName(g_work).constData(), 1);
    QCoreApplication app(argc, argv);
    int rc = 0;
    pid_t server = -1;
    {
        // Lives until the end of this block, so it is destroyed before the server stops and the
        // folder goes.
        Marlolib library;
        marlo::setDefaultString(QStringLiteral("DittoToolPath"), QStringLiteral(VELKORA_RES_DIR "/ditto"));
        const QString zip = g_work + QStringLiteral("/served/downloads/Big.zip");
        if (!writeZip(zip)) return 3;
        g_sha256 = sha256OfFile(zip);
        // The server runs as a process of its own.
        const QString serverURL = startProductServer(g_work + QStringLiteral("/served"), &server);
        if (serverURL.isEmpty()) return 5;
        g_url = QUrl(serverURL + QStringLiteral("/downloads/Big.zip"));

        benchmark::Initialize(&argc, argv);
        // Initialize has removed the flags it knows; any left over give exit code 1, but cleanup
        // still runs.
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) rc = 1;
        else benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    stopProductServer(server);
    QDir(g_work).removeRecursively();
    return rc;
}
