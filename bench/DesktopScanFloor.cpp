// desktop_scan_floor: the floor of the desktop program's first scan and rescan
// (bench/DesktopScan_bench.cpp): the same work done directly with the libraries.
//
//   desktop_scan_floor <applications folder> <server address> <configuration key (DER)> <save folder>
//
// First scan:
//   - the configuration file: one download (libcurl), its signature checked
//     (OpenSSL), its payload decoded (liblzma) and read (QJsonDocument);
//   - every bundle below the folder listed (readdir), its Info.plist parsed
//     (libplist), its executable's headers and load commands read (pread), its
//     receipt looked for;
//   - the prefetch on 16 threads, one libcurl handle each: the appcasts the
//     configuration names (libxml2, every item's version, date and address taken
//     out) and the database entries of the other applications in one request
//     (zlib, QJsonDocument);
//   - the store lookups, the release dates of the offered appcast versions and
//     one report per application, on one libcurl handle;
//   - each bundle's icon: of its .icns the smallest PNG of at least twice 40
//     pixels decoded, scaled to 40 x 40 (QImage) and encoded as JPEG 2000
//     (OpenJPEG); bundles without one share the generic picture, drawn and
//     encoded once (QPainter);
//   - the saved list (an XML property list of one dictionary per application)
//     and the cache of facts and icons (a binary property list) written with
//     libplist, each through a temporary file, fsync and rename.
// Rescan: the same without the icons and the reports.
//
// It prints "first <processor seconds> <requests>" after the first scan and
// "rescan <processor seconds> <requests>" at the end (the seconds count from the
// start of the process).
#include "bench/ScanFloor.h"

#include <curl/curl.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: desktop_scan_floor <applications> <server> <key.der> <save folder>\n");
        return 2;
    }
    // The offscreen platform: QPainter and the image plug-ins need a GUI application object.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    EVP_PKEY *key = ScanFloor::readKey(argv[3]);
    if (!key) return 1;

    const int firstRequests = ScanFloor::scan(argv[1], argv[2], key, argv[4], true);
    std::printf("first %.6f %d\n", cpuSeconds(), firstRequests);
    std::fflush(stdout);
    const int rescanRequests = ScanFloor::scan(argv[1], argv[2], key, argv[4], false);
    std::printf("rescan %.6f %d\n", cpuSeconds(), rescanRequests);
    EVP_PKEY_free(key);
    curl_global_cleanup();
    return 0;
}
