// Temporary folders and files, colours and random numbers.
#pragma once

#include <QColor>
#include <QString>

namespace marlo {

// withReplacementFolder: a new, empty, uniquely named folder for replacing items on
// the home folder's volume (null when it cannot be made); otherwise a new folder
// inside the process's temporary folder.
QString makeTempDirectory(bool withReplacementFolder);
// A free path "1.<extension>" inside a fresh replacement folder; null when no
// folder could be made. The file is not created.
QString makeTempFilepath(const QString &extension);

QColor makeColor(double red, double green, double blue, double alpha);

// A random integer from the closed range between low and high (either order).
int generateRandomIntBetween(int low, int high);
// Seeds the process's random generator (the library singleton does this at start).
void seedRandomGenerator(unsigned int seed);

} // namespace marlo
