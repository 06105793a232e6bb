// Everything velkora_client says goes to standard output through here, so that
// its lines keep their order with the library's log lines (flushed each time).
// Tests may take the text instead.
#pragma once

#include <QString>

#include <functional>

// Writes the text as it stands (UTF-8).
void VKCLIWrite(const QString &text);
// Writes the text followed by a line break.
void VKCLIPrintLine(const QString &text);

// Tests: every write goes to the sink instead of standard output; an empty sink
// restores standard output.
void VKCLISetOutputSink(std::function<void(const QString &text)> sink);
