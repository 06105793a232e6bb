// The command line of velkora_client: one response naming the command with its
// options, or an error code; and the usage text printed after an error.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class VKCLIOptParserResponse {
public:
    enum Type : int { None = 0, List = 1, Scan = 2, Update = 3, Selfupdate = 4 };

    VKCLIOptParserResponse() = default;
    explicit VKCLIOptParserResponse(int type) : type(type) {}
    virtual ~VKCLIOptParserResponse() = default;

    int type = None;
};

class VKCLIOptParserListResponse : public VKCLIOptParserResponse {
public:
    VKCLIOptParserListResponse() : VKCLIOptParserResponse(List) {}
    bool hideUpToDateApps = false;
    bool hideMASApps = false;
    bool hideUnsupportedApps = false;
    bool json = false;
    bool quiet = false;
};

class VKCLIOptParserScanResponse : public VKCLIOptParserResponse {
public:
    VKCLIOptParserScanResponse() : VKCLIOptParserResponse(Scan) {}
    bool selectOutdatedApps = false;
    bool selectModifiedApps = false;
    bool quiet = false;
};

class VKCLIOptParserUpdateResponse : public VKCLIOptParserResponse {
public:
    VKCLIOptParserUpdateResponse() : VKCLIOptParserResponse(Update) {}
    // YES when no path was given: every application with an update.
    bool updateAnyApps = false;
    // The paths as typed, in order.
    QStringList pathToSelectAppsToUpdate;
    bool forceQuitRunningApps = false;
    bool forcePreferredLanguage = false;
    bool forceLibreOfficeEnglishLanguage = false;
    bool forceMajorVersionUpdate = false;
    bool forceReplaceMASWithNonMASUpdate = false;
    bool quiet = false;
};

class VKCLIOptParserSelfupdateResponse : public VKCLIOptParserResponse {
public:
    VKCLIOptParserSelfupdateResponse() : VKCLIOptParserResponse(Selfupdate) {}
    bool quiet = false;
};

class VKCLIOptParser {
public:
    enum Error : int {
        kNoError = 0,
        kErrorNoCommand = 1,       // no argument vector, or no command word
        kErrorIncorrectOptions = 2, // an unknown command, or an option the command does not know
        kErrorInvalidPaths = 3,     // "update": neither an option nor an existing ".app" path
    };

    // The usage text for the program path.
    static QString PrintableOptionsForExecutable(const QString &executable);
    // The response, or nothing with *error set. Relative paths are checked against
    // the current folder.
    static std::unique_ptr<VKCLIOptParserResponse> ParseArguments(const char *const *argv, int argc, int *error);
};
