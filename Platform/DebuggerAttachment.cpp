#include "Platform/DebuggerAttachment.h"

#include <sys/prctl.h>

namespace Platform {

// Clears this process's dumpable flag and tells whether the kernel accepted that.
bool denyDebuggerAttachment() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

} // namespace Platform
