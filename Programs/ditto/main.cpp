// The ditto stand-in the desktop program carries in its resources. It knows the
// one form the update installation runs:
//
//   ditto -x -k <archive.zip> <destination folder>
//
// and extracts the PKZip archive into the folder (created when missing), safely
// (Programs/ArchiveTools/ArchiveExtraction.h). Options beginning with "--" are
// accepted and ignored. It prints nothing on success; a failure is one
// "ditto: ..." line on standard error and exit status 1 ("ditto: Couldn't read
// PKZip signature" for a file that is no ZIP archive).
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool extract = false;
    bool pkzip = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-x") extract = true;
        else if (arg == "-k") pkzip = true;
        else if (arg == "-xk" || arg == "-kx") extract = pkzip = true;
        else if (arg.rfind("--", 0) == 0) continue;
        else operands.push_back(arg);
    }
    if (!extract || !pkzip || operands.size() != 2) {
        std::fprintf(stderr, "usage: ditto -x -k <archive.zip> <destination>\n");
        return 1;
    }
    const ArchiveExtraction::Result result =
        ArchiveExtraction::extract(ArchiveExtraction::Kind::Zip, operands[0], operands[1]);
    if (!result.ok) {
        if (result.unreadable) std::fprintf(stderr, "ditto: Couldn't read PKZip signature\n");
        else std::fprintf(stderr, "ditto: %s: %s\n", operands[0].c_str(), result.message.c_str());
        return 1;
    }
    return 0;
}
