// Path and file helpers on path texts.
#pragma once

#include <QString>

// A path at which nothing exists yet next to `path`: the path itself when free,
// else "<base>-0.<ext>", "<base>-1.<ext>", ... (a path without extension gets a
// trailing dot).
QString uniqueFile(const QString &path);
