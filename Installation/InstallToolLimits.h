// How long the installation waits for a tool or the privileged helper that has
// gone silent: the setting "InstallToolSilenceLimit" in seconds (default 1800).
// A wait that runs out ends in the failure code of the step that waited.
#pragma once

namespace InstallToolLimits {

double silenceLimitSeconds();
int silenceLimitMilliseconds();

} // namespace InstallToolLimits
