// The floor of a scan of many applications, done directly with the libraries
// (libcurl, OpenSSL, liblzma, libplist, libxml2, zlib, QImage and OpenJPEG), for
// the scan benchmarks. See bench/DesktopScanFloor.cpp for what it does.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace ScanFloor {

// The DER public key of the configuration file's signature; null when unreadable.
EVP_PKEY *readKey(const std::string &derFile);

// One scan of the applications below the folder against the server: with
// `first`, the icons and the reports of a first scan too. The saved files go to
// the save folder. The requests it made.
int scan(const std::string &applications, const std::string &server, EVP_PKEY *key, const std::string &saveFolder, bool first);

} // namespace ScanFloor
