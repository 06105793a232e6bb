// The archive of a colour, in an object of its own: the registered settings'
// colour defaults are made of it, and a program that shows no colour (the
// command-line installer) takes none of the transformers that need Qt Gui.
#include "Marlolib/Mac/ValueTransformers.h"

#include "Platform/KeyedArchive.h"

QByteArray KeyedColorUnarchiveFromData::archivedColor(double red, double green, double blue, double alpha)
{
    QByteArray rgb = QByteArray::number(red, 'g', 12) + ' ' + QByteArray::number(green, 'g', 12) + ' ' +
                     QByteArray::number(blue, 'g', 12);
    if (alpha < 1.0) rgb += ' ' + QByteArray::number(alpha, 'g', 12);
    rgb.append('\0');
    Platform::KeyedObject archived;
    archived.className = QStringLiteral("NSColor");
    archived.fields.insert(QStringLiteral("NSColorSpace"), qint64(1));
    archived.fields.insert(QStringLiteral("NSRGB"), rgb);
    return Platform::KeyedArchive::archive(archived);
}
