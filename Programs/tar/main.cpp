// The tar stand-in the desktop program carries in its resources, for the forms
// the update installation runs:
//
//   tar -xC <destination folder>            (also -zxC, -jxC; the archive on standard input)
//   tar -x -f <archive> -C <destination folder>
//
// The compression is found from the archive's bytes (gzip, bzip2, xz, lzma,
// zstd), whatever letter asked for one. Extraction is safe and stays within the
// limits the environment gives (Programs/ArchiveTools/ArchiveExtraction.h). A failure is one "tar: ..." line
// on standard error and exit status 1.
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    bool extract = false;
    std::string archive = "-";
    std::string destination = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            std::fprintf(stderr, "tar: unexpected argument %s\n", arg.c_str());
            return 1;
        }
        for (size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            if (letter == 'x') {
                extract = true;
            } else if (letter == 'f' || letter == 'C') {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "tar: option -%c needs an argument\n", letter);
                    return 1;
                }
                (letter == 'f' ? archive : destination) = argv[++i];
            } else if (letter != 'z' && letter != 'j' && letter != 'J' && letter != 'v' && letter != 'p') {
                std::fprintf(stderr, "tar: unknown option -%c\n", letter);
                return 1;
            }
        }
    }
    if (!extract) {
        std::fprintf(stderr, "usage: tar -x[zjJ]C <destination> < archive\n");
        return 1;
    }
    const ArchiveExtraction::Result result =
        ArchiveExtraction::extract(ArchiveExtraction::Kind::Tar, archive, destination, ArchiveExtraction::limitsFromEnvironment());
    if (!result.ok) {
        std::fprintf(stderr, "tar: %s\n", result.message.c_str());
        return 1;
    }
    return 0;
}
