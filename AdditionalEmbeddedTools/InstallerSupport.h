// What both installer programs share around the install road: the desktop
// program's configuration file, which they read and never write; the download
// address and name of an application, for the confirmation; the machine
// identifier of their product-server requests; the install-error texts.
#pragma once

#include "DataModel/ConfigFile.h"

#include <QMap>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace InstallerSupport {

// ---- The configuration file

// "~/Library/Application Support/Velkora/config.json.encr", "~/" standing for $HOME
// (so that under sudo it names the invoking user's file while HOME names that
// user's home).
QString configFilePath();
// Reads, verifies and decodes the file; nothing when it is missing or bad (the
// reason in *error).
std::shared_ptr<ConfigFile> loadConfigFile(const QString &path, QString *error = nullptr);
// The configuration the program loaded (process-wide), which the shared code asks for.
void setConfigFile(std::shared_ptr<ConfigFile> configFile);
std::shared_ptr<ConfigFile> configFile();

// ---- The application's download

struct DownloadLookup {
    QString downloadURL;   // empty: none found
    QString name;          // empty: none known
};
// The cask (5 s, 2 retries 3 s apart, no cache) gives the address and the name;
// without a cask address, the appcast's newest release for any system gives the
// address. Blocks on the network.
DownloadLookup findDownload(const ConfigFileEntry &entry);
// The most frequent name among the paths of the product database's last entry
// ("Path1" to "Path4", a missing one counting as empty), each reduced to its file
// name without extension; on a tie the earliest. Empty for none or "(null)".
QString nameFromDatabaseEntries(const QVariantList &entries);
// Asks the product database; empty when it knows no name.
QString nameFromDatabase(const QString &bundleIdentifier);

// ---- The machine identifier

// The SHA-1 text of the first of the facts that is not empty; empty when none is.
QString machineIdentifier(const QStringList &facts);
// The link installer's: the network hardware address, else the hardware UUID
// (computed once; empty when neither can be read).
QString linkInstallerMachineIdentifier();

// ---- Texts

// The install-error texts by code with the overrides the program shows.
QMap<int, QString> installErrorMessages(const QMap<int, QString> &overrides);

} // namespace InstallerSupport
