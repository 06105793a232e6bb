/*
 * Turns an argument vector into one typed response, or into no response and an error code. The
 * word after the program path picks the command. For list, scan and selfupdate the remaining
 * arguments go to parseOptions with that command's table of spellings and flag members; update
 * walks its arguments itself, because they may also be paths. Both ways match through applyOption,
 * so a new option needs a table row and a bool member in the response. The usage text is written
 * out separately and has to be kept in step with the tables by hand.
 */
#include "Client/VKCLIOptParser.h"

#include <QFileInfo>

#include <utility>

namespace {

struct UpdateOptionHelp {
    const char *option;
    const char *description;
};

// In the order the usage text lists them.
const UpdateOptionHelp kUpdateOptionHelp[] = {
    {"--force-quit-running-apps", "proceed updating even if an app is running by automatially quitting it"},
    {"--force-major-version-update", "proceed updating even if this is likely a major upgrade"},
    {"--force-replace-mas-with-nonmas-update", "proceed updating even if the installed version is from the Mac App Store"},
    {"--force-preferred-language", "proceed updating apps with different language downloads with the system language version"},
    {"--force-libreoffice-english-language", "proceed updating LibreOffice with the english version"},
};

// A pointer to a bool member of the response, so that a table row can name the flag it sets
// without a function for each option.
template <typename Response>
using Setter = bool Response::*;

// Sets the option's flag; false when the command has no such option.
template <typename Response, size_t N>
bool applyOption(Response &response, const QString &argument, const std::pair<const char *, Setter<Response>> (&table)[N])
{
    // The whole argument must match, in the same case. Giving an option twice does no harm, since
    // the flag is just set to true again.
    for (const auto &[option, member] : table) {
        if (argument == QLatin1String(option)) {
            response.*member = true;
            return true;
        }
    }
    return false;
}

const std::pair<const char *, Setter<VKCLIOptParserListResponse>> kListOptions[] = {
    {"--hide-uptodate-apps", &VKCLIOptParserListResponse::hideUpToDateApps},
    {"--hide-mas-apps", &VKCLIOptParserListResponse::hideMASApps},
    {"--hide-unsupported-apps", &VKCLIOptParserListResponse::hideUnsupportedApps},
    {"--json", &VKCLIOptParserListResponse::json},
    {"--quiet", &VKCLIOptParserListResponse::quiet},
};

const std::pair<const char *, Setter<VKCLIOptParserScanResponse>> kScanOptions[] = {
    {"--outdated", &VKCLIOptParserScanResponse::selectOutdatedApps},
    {"--modified", &VKCLIOptParserScanResponse::selectModifiedApps},
    {"--quiet", &VKCLIOptParserScanResponse::quiet},
};

const std::pair<const char *, Setter<VKCLIOptParserUpdateResponse>> kUpdateOptions[] = {
    {"--quiet", &VKCLIOptParserUpdateResponse::quiet},
    {"--force-preferred-language", &VKCLIOptParserUpdateResponse::forcePreferredLanguage},
    {"--force-quit-running-apps", &VKCLIOptParserUpdateResponse::forceQuitRunningApps},
    {"--force-libreoffice-english-language", &VKCLIOptParserUpdateResponse::forceLibreOfficeEnglishLanguage},
    {"--force-major-version-update", &VKCLIOptParserUpdateResponse::forceMajorVersionUpdate},
    {"--force-replace-mas-with-nonmas-update", &VKCLIOptParserUpdateResponse::forceReplaceMASWithNonMASUpdate},
};

const std::pair<const char *, Setter<VKCLIOptParserSelfupdateResponse>> kSelfupdateOptions[] = {
    {"--quiet", &VKCLIOptParserSelfupdateResponse::quiet},
};

template <typename Response, size_t N>
std::unique_ptr<VKCLIOptParserResponse> parseOptions(const QStringList &arguments,
                                                     const std::pair<const char *, Setter<Response>> (&table)[N],
                                                     int *error)
{
    auto response = std::make_unique<Response>();
    for (const QString &argument : arguments) {
        // The first argument the table does not know ends the parsing. The partly filled response
        // is dropped, so the caller gets either a complete command or nothing.
        if (!applyOption(*response, argument, table)) {
            *error = VKCLIOptParser::kErrorIncorrectOptions;
            return nullptr;
        }
    }
    return response;
}

} // namespace

QString VKCLIOptParser::PrintableOptionsForExecutable(const QString &executable)
{
    QString text;
    text += QStringLiteral("Usage : %1 list [--hide-uptodate-apps] [--hide-mas-apps] [--hide-unsupported-apps] [--json] [--quiet]\n").arg(executable);
    text += QStringLiteral("Usage : %1 scan [--outdated] [--modified] [--quiet]\n").arg(executable);
    text += QStringLiteral("Usage : %1 update [--quiet] [UPDATE_OPTIONS] <path_to_app...>\n\n").arg(executable);
    text += QStringLiteral("UPDATE_OPTIONS:\n");
    // The width of -40 pads the option on the right to 40 columns, so that the descriptions line
    // up. The longest option has 38 characters, which leaves two blanks; one of 40 or more would
    // run into its description.
    for (const UpdateOptionHelp &help : kUpdateOptionHelp)
        text += QStringLiteral("\t%1%2\n").arg(QLatin1String(help.option), -40).arg(QLatin1String(help.description));
    return text;
}

std::unique_ptr<VKCLIOptParserResponse> VKCLIOptParser::ParseArguments(const char *const *argv, int argc, int *error)
{
    int ignored = kNoError;
    // A caller that passes no error pointer gets a local one, so the code below and parseOptions
    // can write through it without a test.
    if (!error) error = &ignored;
    *error = kNoError;
    // The first entry is the program path, so a command word needs an argc of at least 2.
    if (!argv || argc < 2) {
        *error = kErrorNoCommand;
        return nullptr;
    }
    QStringList arguments;
    // A null entry becomes an empty argument, which keeps the positions of the others.
    for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i] ? argv[i] : "");

    QString command = arguments.at(1);
    // The command word may carry two dashes: "--scan" is taken as "scan".
    for (const char *word : {"list", "scan", "update", "selfupdate"})
        if (command == QLatin1String("--") + QLatin1String(word)) command = QLatin1String(word);
    const QStringList rest = arguments.mid(2);

    if (command == QLatin1String("list")) return parseOptions(rest, kListOptions, error);
    if (command == QLatin1String("selfupdate")) return parseOptions(rest, kSelfupdateOptions, error);
    if (command == QLatin1String("scan")) return parseOptions(rest, kScanOptions, error);
    if (command != QLatin1String("update")) {
        *error = kErrorIncorrectOptions;
        return nullptr;
    }

    auto response = std::make_unique<VKCLIOptParserUpdateResponse>();
    // True until the first path turns up, so "update --quiet" still selects every application with
    // an update.
    response->updateAnyApps = true;
    QStringList paths;
    for (const QString &argument : rest) {
        // Options and paths may be mixed in any order. A misspelled option falls through to the
        // path test and is reported as an invalid path, not as an incorrect option.
        if (applyOption(*response, argument, kUpdateOptions)) continue;
        // Anything else is a path: an existing bundle whose name ends in ".app".
        response->updateAnyApps = false;
        if (!argument.endsWith(QLatin1String(".app")) || !QFileInfo::exists(argument)) {
            *error = kErrorInvalidPaths;
            return nullptr;
        }
        paths << argument;
    }
    response->pathToSelectAppsToUpdate = paths;
    return response;
}
