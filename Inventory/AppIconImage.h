// Application icons: the bundle's icon read from its .icns file and the small
// JPEG 2000 image the data model keeps of it.
#pragma once

#include "Platform/Workspace.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace AppIconImage {

// The icon file of a bundle: "Contents/Resources/<CFBundleIconFile>" (".icns" added
// when the name has no extension); null when the bundle names none or it is missing.
QString iconFileOfBundle(const QString &bundlePath);

// The largest image of an .icns file (Platform::Workspace::imageOfIconFile). Null
// on failure.
QImage largestImageOfIcns(const QString &icnsPath);

// The image scaled to a square of the given side, transparent margins keeping its
// proportions.
QImage resizedImage(const QImage &image, int side);

// JPEG 2000 (JP2 file format) data of the image; compressionFactor 1.0 is lossless,
// lower values trade quality for size. Empty on failure.
QByteArray jpeg2000Data(const QImage &image, double compressionFactor);

// The image of JPEG 2000 data (JP2 file format or a bare codestream); null when
// the data cannot be decoded.
QImage imageFromJpeg2000Data(const QByteArray &data);

// The picture the desktop shows for the source (Workspace::iconOfSource) at
// side x side as JPEG 2000 data with the compression factor; empty when it cannot
// be made. Each distinct picture (the source's identity, side and factor) is
// decoded and encoded once per process: later calls, from any thread, get the
// data kept from the first (the desktop's own pictures for the whole run, the
// last few hundred icon files). Of an icon file holding several sizes only the
// smallest of at least twice the side is decoded.
QByteArray encodedIcon(const Platform::Workspace::IconSource &source, int side, double compressionFactor);

// The compression factor for icons: 0.8 when the main screen's backing scale
// factor is at least 1.9, else 0.95 (also without any screen).
double iconCompressionFactor();

} // namespace AppIconImage
