// A session bus of the test process's own.
//
// ctest runs many test processes on the one session bus of dbus-run-session; a
// test that owns a well-known name there (a stand-in notification server or
// logind) would meet its twin from another process. usePrivateSessionBus()
// starts a dbus-daemon for this process (ended with it) and points
// DBUS_SESSION_BUS_ADDRESS at it. Call it before anything in the process
// connects to the session bus; later calls do nothing.
#pragma once

namespace TestSupport {

// False when no bus daemon could be started.
bool usePrivateSessionBus();
// The same, with a bus that processes of other users may connect to as well (a
// test of what a program does with a stranger's messages). Only the first of the
// two calls in a process starts a bus.
bool usePrivateSessionBusOpenToAllUsers();

} // namespace TestSupport
