// Code of the program kept in a file of its own and loaded only when it is
// first needed (the module's own libraries come with it).
//
//   auto make = reinterpret_cast<Make>(Platform::loadableModuleSymbol(path, "makeThing", &error));
//
// The module stays loaded for the rest of the run; the symbols it needs from
// the program are taken from the program itself.
#pragma once

#include <QString>

namespace Platform {

// Loads the module (once per path) and finds the named function or data in it.
// Null with *error saying why when the file cannot be loaded or has no such
// symbol.
void *loadableModuleSymbol(const QString &path, const char *symbol, QString *error);

} // namespace Platform
