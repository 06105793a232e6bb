// The processors a bundle's executable was built for, as a set of bits
// (BundleArchitectureBits, DataModel/InfoDictionary.h).
#pragma once

#include "DataModel/InfoDictionary.h"
#include "Platform/Bundle.h"

#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

class BundleArchitectureHelper {
public:
    // The platform's answer for the bundle's executable, else the guess below,
    // turned into the mask.
    static uint32_t executableArchitecturesForBundle(const Platform::Bundle &bundle);
    // The same of the bundle at bundlePath whose executable is at executablePath (none: empty).
    static uint32_t executableArchitectures(const QString &bundlePath, const QString &executablePath);
    // The mask of a list of CPU types; unknown types (and the marker -1) add nothing.
    static uint32_t decodeExecutableArchitectures(const QList<int> &cpuTypes);
    // The first entry below Contents/MacOS (depth first) that reads as a Mach-O file.
    static QList<int> guessArchitecturesForBundle(const Platform::Bundle &bundle);
    // CPU types of one file; types outside the five known ones become -1.
    static QList<int> guessArchitectureForExecutable(const QString &path);
    // The CPU type of the thin header at the file's current position.
    static QList<int> getMachOArchitectureForFile(QFile &file, bool is64, bool isSwap);
    // One CPU type per fat entry; the file is positioned at its start.
    static QList<int> getFatArchitecturesWithFile(QFile &file, bool is64, bool isSwap);

    // The CPU types of the bundle's executable as the platform reads them
    // (Contents/MacOS/<CFBundleExecutable>); empty when there is none.
    static QList<int> platformExecutableArchitectures(const Platform::Bundle &bundle);
};
