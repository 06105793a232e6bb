// The platform layer reports its own problems (a damaged settings file, a failed
// write) through one hook that the library's logging installs at start-up; until
// then such messages go to standard error.
#pragma once

#include <QString>
#include <functional>

namespace Platform {

using LogHook = std::function<void(int level, const QString &message)>;

void setLogHook(LogHook hook);
void platformLog(int level, const QString &message);

} // namespace Platform
