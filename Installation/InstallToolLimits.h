// The limits of the installation's downloads and tools, each a setting with a
// generous default (the desktop program registers the same values):
//
// - "InstallToolSilenceLimit": seconds the installation waits for a tool or the
//   privileged helper that has gone silent (1800); a wait that runs out ends in
//   the failure code of the step that waited;
// - "HiddenOptionDownloadTimeLimit": seconds one download may take in all (21600);
// - "HiddenOptionDownloadStallLimit": seconds a download may move fewer than
//   kDownloadStallBytesPerSecond bytes a second before it is given up (120);
// - "HiddenOptionExtractionRatioLimit" and "HiddenOptionExtractionSizeFloor": the
//   ZIP and TAR tools write at most the larger of the archive's size times the
//   ratio (100) and the floor (268435456 bytes) from one archive.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace InstallToolLimits {

inline const QString kSilenceLimitKey = QStringLiteral("InstallToolSilenceLimit");
inline const QString kDownloadTimeLimitKey = QStringLiteral("HiddenOptionDownloadTimeLimit");
inline const QString kDownloadStallLimitKey = QStringLiteral("HiddenOptionDownloadStallLimit");
inline const QString kExtractionRatioLimitKey = QStringLiteral("HiddenOptionExtractionRatioLimit");
inline const QString kExtractionSizeFloorKey = QStringLiteral("HiddenOptionExtractionSizeFloor");

inline constexpr double kDefaultSilenceLimit = 1800;
inline constexpr double kDefaultDownloadTimeLimit = 21600;
inline constexpr double kDefaultDownloadStallLimit = 120;
inline constexpr double kDefaultExtractionRatioLimit = 100;
inline constexpr qint64 kDefaultExtractionSizeFloor = qint64(256) << 20;
// Below this rate (averaged over the stall limit) a download counts as stalled.
inline constexpr qint64 kDownloadStallBytesPerSecond = 1024;

// The most bytes one download of an update brings (64 GiB), and one download of
// the program's own update (1 GiB), also where the feed declares a greater length
// or none; the privileged tools take no larger file from a caller.
inline constexpr qint64 kLargestDownload = qint64(64) << 30;
inline constexpr qint64 kLargestOwnUpdateDownload = qint64(1) << 30;
// The free space that downloads, unpacking and the privileged tools' copies leave
// on their volume (256 MiB).
inline constexpr qint64 kFreeSpaceReserve = qint64(256) << 20;
// The inodes the privileged tools' copies and unpacking leave free on their
// volume (where its file system counts them): one for every 16 KiB of the space
// reserve, as many as a common file system makes for that space.
inline constexpr qint64 kFreeInodeReserve = kFreeSpaceReserve / (16 << 10);

double silenceLimitSeconds();
int silenceLimitMilliseconds();

double downloadTimeLimitSeconds();
double downloadStallLimitSeconds();

// The environment entries ("NAME=value") that hand the extraction limits to the
// ZIP and TAR tools.
QStringList extractionEnvironment();

} // namespace InstallToolLimits
