// A small program the platform tests run as a child process:
//
//   platform_probe refuse-debuggers-and-wait   keep debuggers out, print "ready", wait for a signal
#include "Platform/DebuggerAttachment.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "refuse-debuggers-and-wait") == 0) {
        if (!Platform::denyDebuggerAttachment()) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) ::pause();
    }
    std::fprintf(stderr, "usage: platform_probe refuse-debuggers-and-wait\n");
    return 2;
}
