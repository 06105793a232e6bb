// Keeping debuggers out of this process: the stand-in of the Mac's refusal of
// debugger attachment (ptrace's PT_DENY_ATTACH).
//
// Here the process becomes undumpable (PR_SET_DUMPABLE 0): no other process of its
// user may attach to it, read or write its memory, or read its /proc entries
// beyond the public ones (its /proc folder then belongs to root); root still may,
// and a tracer that was attached before stays. It holds until the process starts
// another program. A program that wants it asks for it first thing in main.
#pragma once

namespace Platform {

// False when the system refused.
bool denyDebuggerAttachment();

} // namespace Platform
