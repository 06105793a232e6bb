// The text by which a value describes itself in messages ("%@").
//
// Texts stand for themselves, numbers for their decimal text, nothing for
// "(null)", dates as "yyyy-MM-dd HH:mm:ss +0000", lists and dictionaries in the
// indented "( ... )" and "{ key = value; }" forms.
#pragma once

#include <QString>
#include <QVariant>

namespace Platform {

QString describe(const QVariant &value);

// The description of a date: "2026-12-14 05:07:52 +0000".
QString describeDate(const QDateTime &date);

} // namespace Platform
