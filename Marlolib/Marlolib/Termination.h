// Ending the application on request (the Quit command, a restart).
#pragma once

#include <functional>

namespace marlo {

// Asks the application to quit: on the main thread, the Qt event loop ends. Any
// thread may ask.
void terminateApplication();
// Replaces what terminateApplication does (tests); an empty function gives the
// standard behaviour back.
void setTerminationHandler(std::function<void()> handler);
bool hasTerminationHandler();

} // namespace marlo
