// The Info.plist that a tool carries inside its executable (the section
// "__info_plist" of an ELF file), as signed tools carry it on the Mac.
//
// A program embeds one with
//   VELKORA_EMBED_INFO_PLIST("<?xml ...><plist>...</plist>");
#pragma once

#include <QString>
#include <QVariantMap>

#define VELKORA_EMBED_INFO_PLIST(text)                                                                     \
    extern "C" __attribute__((used, section("__info_plist"))) const char velkoraEmbeddedInfoPlist[] = text

namespace Platform {

// The embedded property list of the executable; empty when it has none or the file
// is no ELF file.
QVariantMap embeddedInfoPlist(const QString &executablePath);

} // namespace Platform
