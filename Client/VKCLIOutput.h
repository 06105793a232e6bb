// Everything velkora_client says goes to standard output through here, so that
// its lines keep their order with the library's log lines (flushed each time).
// Tests may take the text instead.
//
// A reader that went away (a closed pipe) ends the output quietly: the rest is
// dropped and the command goes on. Any other failed write is remembered, so
// that the program can end with a failure instead of claiming it said it all.
#pragma once

#include <QString>

#include <functional>

// Writes the text as it stands (UTF-8).
void VKCLIWrite(const QString &text);
// Writes the text followed by a line break.
void VKCLIPrintLine(const QString &text);

// The error number of the first write to standard output that failed for
// another reason than a closed pipe; 0 when none did.
int VKCLIOutputError();

// Tests: every write goes to the sink instead of standard output; an empty sink
// restores standard output.
void VKCLISetOutputSink(std::function<void(const QString &text)> sink);
