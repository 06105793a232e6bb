// make_icon_list: scrambles the list of bundle identifiers whose icons the product
// website has into the resource the icon report reads: XZ-compressed, then XORed
// with the key of kIconListKeyKey.
//
//   make_icon_list --in bidswithicon.txt --out bidswithicon.txt.encr
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Sources/ServiceSettings.h"
#include "tools/ConfigFileWriter.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QString inPath, outPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--in")) inPath = QString::fromLocal8Bit(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out")) outPath = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (inPath.isEmpty() || outPath.isEmpty()) {
        std::fprintf(stderr, "usage: make_icon_list --in list.txt --out list.txt.encr\n");
        return 2;
    }
    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(inPath));
        return 1;
    }
    const QByteArray key = QByteArray::fromHex(serviceSettingDefault(kIconListKeyKey).toLatin1());
    const QByteArray scrambled = marlo::xorWith(ConfigFileWriter::compressXZ(in.readAll()), key);
    QSaveFile out(outPath);
    if (scrambled.isNull() || !out.open(QIODevice::WriteOnly) || out.write(scrambled) != scrambled.size() || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
        return 1;
    }
    return 0;
}
