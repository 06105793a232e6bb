// Tests of files their user cannot read, in a suite that may run as root.
#pragma once

namespace TestSupport {

// Root reads every file whatever its permissions. A test of what happens to a file
// its user cannot read begins with
//     if (TestSupport::reranWithoutRootRights()) return;
// In a process of root this runs the calling test again in a fresh copy of the test
// program as the unprivileged user "nobody", checks that it passed (or skips when
// no such copy can run here) and answers true; otherwise it answers false and the
// test goes on itself.
bool reranWithoutRootRights();

} // namespace TestSupport
