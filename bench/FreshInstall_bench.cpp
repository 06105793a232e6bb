// A fresh installation of one application from a ZIP of 200 MB served on loopback
// by the product server's double (a process of its own):
//
//   BM_VelkoraInstall: the program velkora_install (resolving the cask, the
//     download, the checksum the cask names, the extraction through the ditto
//     stand-in, the candidate search and the plain installer into the folder).
//   BM_Floor: the same essential work with curl, sha256sum, bsdtar and mv.
//
// Wall time; both run child processes. The counter "peakRSS_KiB" is the largest
// resident set of the children of one iteration (for velkora_install: the
// program and the tools it waited for).
//
//   fresh_install_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   VELKORA_BENCH_PAYLOAD_MB=20 fresh_install_bench     (a smaller payload, for a quick run)
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/PropertyList.h"
#include "tools/ConfigFileWriter.h"

#include "bench/ProductServerProcess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The size must stay a multiple of 4: writeZip fills a blob of this length in 4-byte steps, and
// with 10,000,001 its last step would write past the end of the buffer.
constexpr qint64 kFileSize = 10 * 1000 * 1000;

// 20 blobs of 10 MB make the 200 MB payload. main may change the count, but only before writeZip
// runs, since the benchmarks later work out their bytes processed from it.
int g_fileCount = 20;
QString g_work;
// Set by main once the server is up and the ZIP is hashed. The floor reads both directly, while
// velkora_install gets the same two values through the cask.
QString g_url;
QString g_sha256;

// Adds one regular file: the header first, then the whole contents from memory. The size goes into
// the entry before the header is written, and the mode holds only permission bits because the file
// type is set apart.
void addEntry(archive *a, const QString &name, const QByteArray &data, int mode)
{
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, name.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, mode);
    archive_entry_set_size(e, data.size());
    archive_write_header(a, e);
    archive_write_data(a, data.constData(), size_t(data.size()));
    // libarchive leaves the entry with the caller after the header is written, so each call frees
    // its own.
    archive_entry_free(e);
}

// Big.app: an Info.plist, an executable and the payload in blobs of 10 MB.
bool writeZip(const QString &path)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    // The option is addressed to the zip format, so the format has to be chosen first.
    archive_write_set_options(a, "zip:compression-level=1");
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) return false;
    const QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.big")},
                           {QStringLiteral("CFBundleExecutable"), QStringLiteral("Big")},
                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                           {QStringLiteral("CFBundleVersion"), QStringLiteral("2.0")}};
    addEntry(a, QStringLiteral("Big.app/Contents/Info.plist"), Platform::plistToData(info, Platform::PlistFormat::XML), 0644);
    addEntry(a, QStringLiteral("Big.app/Contents/MacOS/Big"), QByteArray("#!/bin/sh\n"), 0755);
    // The fixed seed gives the same blobs in each run, so runs with the same file count extract
    // the same contents.
    QRandomGenerator generator(7);
    QByteArray data(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < g_fileCount; ++i) {
        // Half random, half repeated text: the inflater has work to do.
        for (qint64 k = 0; k < kFileSize; k += 4) {
            // The choice alternates by blocks of 4,096 bytes: k = 0 to 4,092 gives 0 and takes
            // random words, k = 4,096 gives 1 and takes the constant, k = 8,192 gives 2 and is
            // random again. The generator runs on from blob to blob, so the random halves differ
            // between them.
            const quint32 v = (k / 4096) % 2 ? 0x61626364u : generator.generate();
            std::memcpy(data.data() + k, &v, 4);
        }
        addEntry(a, QStringLiteral("Big.app/Contents/Resources/blob%1").arg(i), data, 0644);
    }
    // Closing writes the ZIP's central directory, so the file is complete, and can be hashed, only
    // after this has succeeded.
    return archive_write_close(a) == ARCHIVE_OK && archive_write_free(a) == ARCHIVE_OK;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Cuts the last component off, so "/a/b/c.txt" makes "/a/b". A folder that cannot be made
    // shows up as a failed open below.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs the command and waits; the exit status, and the child's peak resident set
// (with the children it waited for) in KiB.
int runMeasured(const QStringList &command, long *peakKiB, const QString &stdoutFile = QString())
{
    std::vector<QByteArray> args;
    for (const QString &a : command) args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of args, so args is filled first and must live until
    // the exec. The null pointer ends the list as execv requires.
    std::vector<char *> argv;
    for (QByteArray &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = stdoutFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(stdoutFile);
    const pid_t pid = ::fork();
    // The strings are prepared before the fork, which leaves the child only system calls. If the
    // exec fails, _exit(127) ends the child without running the parent's exit handlers, and the
    // caller sees a status other than 0.
    if (pid == 0) {
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
        // Tools that read standard input meet its end at once, and their messages stay out of the
        // benchmark's report.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in the earlier
    // ones. The peak is that of the largest single process, not a sum over the processes.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0) return -1;
    // Keeps the maximum over calls: peaks of 30,000, 50,000 and 20,000 KiB leave 50,000.
    if (peakKiB) *peakKiB = std::max(*peakKiB, long(usage.ru_maxrss));
    // A child ended by a signal has no exit status and gives -1, so callers need only compare with
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_VelkoraInstall(benchmark::State &state)
{
    long peak = 0;
    for (auto _ : state) {
        const QString target = g_work + QStringLiteral("/ours");
        // Emptying the target lies inside the timed loop here and in BM_Floor, so from the second
        // iteration on both also pay for removing the previous copy.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        // The name "big" has to match the cask file and the mapping that main writes. An exit
        // status of 0 is not enough: the first blob must also have arrived in the target.
        if (runMeasured({QStringLiteral(VELKORA_RES_DIR "/velkora_install"), QStringLiteral("big"), QStringLiteral("--install_dir=") + target,
                         QStringLiteral("--skip_confirmation")},
                        &peak)
                != 0
            || !QFile::exists(target + QStringLiteral("/Big.app/Contents/Resources/blob0"))) {
            state.SkipWithError("velkora_install failed");
            break;
        }
    }
    // Counts the unpacked blobs, not the smaller ZIP: 20 × 10,000,000 bytes an iteration by
    // default.
    state.SetBytesProcessed(state.iterations() * g_fileCount * kFileSize);
    state.counters["peakRSS_KiB"] = double(peak);
}

void BM_Floor(benchmark::State &state)
{
    long peak = 0;
    for (auto _ : state) {
        const QString folder = g_work + QStringLiteral("/floor");
        const QString target = g_work + QStringLiteral("/floor-target");
        QDir(folder).removeRecursively();
        // Without this, mv would find the Big.app of the last iteration and move the new one
        // inside it, as Big.app/Big.app.
        QDir(target).removeRecursively();
        QDir().mkpath(folder + QStringLiteral("/Big_folder"));
        QDir().mkpath(target);
        const QString zip = folder + QStringLiteral("/Big.zip");
        const QString sum = folder + QStringLiteral("/sum.txt");
        // Called only after sha256sum has filled the file. An unreadable file gives an empty
        // string, which does not match the digest.
        auto readSum = [&] {
            QFile f(sum);
            return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
        };
        // The chain stops at the first step that fails, so no tool works on the leavings of a
        // failed one. sha256sum prints the digest before the file name, hence the comparison of
        // the beginning only. Source and target of mv both lie below g_work, so it can rename
        // instead of copying.
        if (runMeasured({QStringLiteral("/usr/bin/curl"), QStringLiteral("-s"), QStringLiteral("-o"), zip, g_url}, &peak) != 0
            || runMeasured({QStringLiteral("/usr/bin/sha256sum"), zip}, &peak, sum) != 0 || !readSum().startsWith(g_sha256)
            || runMeasured({QStringLiteral("/usr/bin/bsdtar"), QStringLiteral("-xf"), zip, QStringLiteral("-C"), folder + QStringLiteral("/Big_folder")}, &peak) != 0
            || runMeasured({QStringLiteral("/usr/bin/mv"), folder + QStringLiteral("/Big_folder/Big.app"), target + QStringLiteral("/Big.app")}, &peak) != 0) {
            state.SkipWithError("floor failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * g_fileCount * kFileSize);
    state.counters["peakRSS_KiB"] = double(peak);
}

} // namespace

// The work happens in child processes, whose processor time the benchmark's own clock would miss,
// so wall time decides the number of iterations.
BENCHMARK(BM_VelkoraInstall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // Whole blobs only: 45 gives 4 blobs (40 MB), while 5 or text that is not a number gives 0 and
    // is raised to 1.
    if (const char *mb = std::getenv("VELKORA_BENCH_PAYLOAD_MB")) g_fileCount = std::max(1, std::atoi(mb) / 10);
    char templ[] = "/tmp/velkora-bench-XXXXXX";
    const char *base = ::mkdtemp(templ);
    if (!base) return 2;
    g_work = QString::fromLocal8Bit(base);
    // The environment is set before the library object exists and before any child starts, because
    // the server and the measured programs inherit it through fork and execv.
    const QString home = g_work + QStringLiteral("/home");
    const QString host = g_work + QStringLiteral("/host");
    ::setenv("HOME", QFile::encodeName(home).constData(), 1);
    ::setenv("VELKORA_ROOT", QFile::encodeName(g_work + QStringLiteral("/root")).constData(), 1);
    // An online machine with a network address, for the program's checks.
    ::setenv("VELKORA_HOST_ROOT", QFile::encodeName(host).constData(), 1);
    writeFile(host + QStringLiteral("/sys/class/net/en0/operstate"), "up\n");
    writeFile(host + QStringLiteral("/sys/class/net/en0/type"), "1\n");
    writeFile(host + QStringLiteral("/sys/class/net/en0/address"), "02:11:22:33:44:55\n");
    QDir().mkpath(host + QStringLiteral("/sys/class/net/en0/device"));
    // The zero destination with the zero mask makes en0 the default route; the interface name must
    // match the folder above.
    writeFile(host + QStringLiteral("/proc/net/route"), "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                                                         "en0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    QCoreApplication app(argc, argv);
    int rc = 0;
    pid_t server = -1;
    {
        // The inner block destroys the library object before the server is stopped and its folder
        // removed.
        Marlolib library;
        const QString zip = g_work + QStringLiteral("/served/downloads/Big.zip");
        QDir().mkpath(g_work + QStringLiteral("/served/downloads"));
        if (!writeZip(zip)) return 3;
        // Hashed only after the ZIP is finished; the cask and the floor's check both rely on this
        // value.
        g_sha256 = sha256OfFile(zip);
        const QString serverURL = startProductServer(g_work + QStringLiteral("/served"), &server);
        if (serverURL.isEmpty()) return 5;
        g_url = serverURL + QStringLiteral("/downloads/Big.zip");

        // What velkora_install reads: the configuration file naming the cask, the
        // cask with the download and its checksum, the server's address, and the
        // desktop program's setting that has the checksum compared.
        const QJsonObject mapping{{QStringLiteral("com.example.big"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("big")}}}};
        // The mapping leads from the bundle identifier in the ZIP's Info.plist to the cask name
        // given on the command line.
        const QByteArray config = ConfigFileWriter::makeConfigFile(
            ConfigFileWriter::padMapping(QJsonDocument(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}}).toJson(), 501),
            ConfigFileWriter::developmentKeyPath());
        writeFile(home + QStringLiteral("/Library/Application Support/Velkora/config.json.encr"), config);
        // The contents are JSON in spite of the .rb ending. The file lies below the served folder,
        // and its "file" entry names the application at the top of the ZIP.
        writeFile(g_work + QStringLiteral("/served/files/casks_manual/big.rb"),
                  QJsonDocument(QJsonObject{{QStringLiteral("link"), g_url}, {QStringLiteral("file"), QStringLiteral("Big.app")},
                                            {QStringLiteral("hash"), g_sha256}})
                      .toJson(QJsonDocument::Compact));
        QDir().mkpath(home + QStringLiteral("/Library/Preferences"));
        Platform::plistToFile(QVariantMap{{QStringLiteral("HiddenOptionBackendURL"), serverURL + QLatin1Char('/')},
                                          {QStringLiteral("HiddenOptionWebsiteURL"), serverURL + QLatin1Char('/')}},
                              home + QStringLiteral("/Library/Preferences/velkora_install.plist"), Platform::PlistFormat::Binary);
        Platform::plistToFile(QVariantMap{{QStringLiteral("SecurityDisallowUnexpectedChecksum"), qint64(2)}},
                              home + QStringLiteral("/Library/Preferences/com.ombrisk.Velkora.plist"), Platform::PlistFormat::Binary);

        benchmark::Initialize(&argc, argv);
        // Initialize has taken its own options out of argv, so what is left is unknown. The result
        // goes into rc instead of being returned, so that the cleanup below still runs.
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) rc = 1;
        else benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The server goes first, since the folder removed next is the one it serves from.
    stopProductServer(server);
    QDir(g_work).removeRecursively();
    return rc;
}
