// The user texts of failed updates by code, shared by the desktop program and the
// installer programs, and the pieces the error tables are built from.
#pragma once

#include <QMap>
#include <QString>

#include <initializer_list>

namespace ErrorTexts {

struct ErrorText {
    int code;
    const char *text;
    bool localised;
};

// The table of the rows, each text localised where the row says so.
QMap<int, QString> buildTable(std::initializer_list<ErrorText> rows);
// The product server's host name, in single quotes, as the connection texts show it.
QString quotedServerHost();

// The install-error texts by code (InstallErrorCode, Installation/InstallErrorCodes.h).
QMap<int, QString> installErrorTexts();

} // namespace ErrorTexts
