// Small value rules shared by every layer above the data model.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// The date standing for "no date" (1 January of year 1, UTC).
QDateTime distantPast();

// A value made safe for identifiers and server fields: a text with every ";" and
// "&" removed; a number or boolean as its decimal text, cleaned; a list as
// "BrokenAppValue"; nothing (or any other kind) as nothing.
QString cleaned(const QVariant &value);
QString cleaned(const QString &value);
// A text for a server field that must stay on one line: every line feed replaced
// by a blank and every NUL removed.
QString cleanedForSendingToDB(const QString &value);
