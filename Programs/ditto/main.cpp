// The ditto stand-in the desktop program carries in its resources. It knows the
// two forms the program runs:
//
//   ditto -x -k <archive.zip> <destination folder>
//   ditto -c -k [--keepParent] <source> <archive.zip>
//
// The first extracts the PKZip archive into the folder (created when missing),
// safely and within the limits the environment gives
// (Programs/ArchiveTools/ArchiveExtraction.h); the second writes a ZIP
// archive of the source, with the source's own name as its top entry when
// --keepParent is given (Programs/ArchiveTools/ArchiveCreation.h). Other options
// beginning with "--" are accepted and ignored. It prints nothing on success; a
// failure is one "ditto: ..." line on standard error and exit status 1 ("ditto:
// Couldn't read PKZip signature" for a file that is no ZIP archive).
#include "Programs/ArchiveTools/ArchiveCreation.h"
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    bool extract = false;
    bool create = false;
    bool pkzip = false;
    bool keepParent = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--keepParent") keepParent = true;
        else if (arg.rfind("--", 0) == 0) continue;
        else if (arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of("xck", 1) == std::string::npos) {
            extract = extract || arg.find('x') != std::string::npos;
            create = create || arg.find('c') != std::string::npos;
            pkzip = pkzip || arg.find('k') != std::string::npos;
        } else {
            operands.push_back(arg);
        }
    }
    if (extract == create || !pkzip || operands.size() != 2) {
        std::fprintf(stderr, "usage: ditto -x -k <archive.zip> <destination>\n"
                             "       ditto -c -k [--keepParent] <source> <archive.zip>\n");
        return 1;
    }
    if (create) {
        const ArchiveCreation::Result result = ArchiveCreation::createZip(operands[0], operands[1], keepParent);
        if (!result.ok) {
            std::fprintf(stderr, "ditto: %s\n", result.message.c_str());
            return 1;
        }
        return 0;
    }
    const ArchiveExtraction::Result result =
        ArchiveExtraction::extract(ArchiveExtraction::Kind::Zip, operands[0], operands[1],
                                    ArchiveExtraction::limitsFromEnvironment());
    if (!result.ok) {
        if (result.unreadable) std::fprintf(stderr, "ditto: Couldn't read PKZip signature\n");
        else std::fprintf(stderr, "ditto: %s: %s\n", operands[0].c_str(), result.message.c_str());
        return 1;
    }
    return 0;
}
