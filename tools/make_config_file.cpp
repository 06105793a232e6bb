// make_config_file: signs a JSON document into a "config.json.encr" container.
//
//   make_config_file --key KEY.pem --in config.json --out config.json.encr [--pad-mapping N] [--preset P]
#include "tools/ConfigFileWriter.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstring>

// Returns 2 for wrong arguments and 1 when reading, padding, signing or writing fails.
int main(int argc, char **argv)
{
    QString keyPath, inPath, outPath;
    int pad = 0;
    int preset = 6;
    // Options are read as name and value pairs, hence the step of two; a repeated option keeps its
    // last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *option = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (!std::strcmp(option, "--key")) keyPath = value;
        else if (!std::strcmp(option, "--in")) inPath = value;
        else if (!std::strcmp(option, "--out")) outPath = value;
        else if (!std::strcmp(option, "--pad-mapping")) pad = value.toInt();
        else if (!std::strcmp(option, "--preset")) preset = value.toInt();
        else {
            std::fprintf(stderr, "unknown option %s\n", option);
            return 2;
        }
    }
    if (keyPath.isEmpty() || inPath.isEmpty() || outPath.isEmpty()) {
        std::fprintf(stderr, "usage: make_config_file --key KEY.pem --in config.json --out config.json.encr "
                             "[--pad-mapping N] [--preset P]\n");
        return 2;
    }
    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(inPath));
        return 1;
    }
    QByteArray json = in.readAll();
    // Without padding the input is compressed byte for byte as read. With it the JSON is parsed
    // and written again in compact form, so the bytes differ even when no entry had to be added.
    if (pad > 0) {
        json = ConfigFileWriter::padMapping(json, pad);
        if (json.isNull()) {
            std::fprintf(stderr, "%s is not a JSON object\n", qPrintable(inPath));
            return 1;
        }
    }
    const QByteArray container = ConfigFileWriter::makeConfigFile(json, keyPath, preset);
    // Null also stands for a failed compression, not only for a key that cannot be used.
    if (container.isNull()) {
        std::fprintf(stderr, "cannot sign with %s\n", qPrintable(keyPath));
        return 1;
    }
    QSaveFile out(outPath);
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit, so a
    // failed or short write leaves an earlier container as it was. The order of the three tests
    // matters: commit must come last.
    if (!out.open(QIODevice::WriteOnly) || out.write(container) != container.size() || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
        return 1;
    }
    return 0;
}
