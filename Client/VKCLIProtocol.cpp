/*
 * Defines the texts that name the requests, events and user-info keys, and the reader for boolean
 * arguments. A sender puts its values in the user info under these keys, and the receiver looks
 * them up by the same texts, so both ends must be built with identical strings. The constants are
 * namespace-scope objects constructed at program start; static initializers in other source files
 * can't count on them being ready.
 */
#include "Client/VKCLIProtocol.h"

#include <QVariant>

namespace VKCLIProtocol {

// The extern declarations in the header give these const objects external linkage; without that
// include each would be private to this source file.
const QString scanRequest = QStringLiteral("47F939A0-CA7E-4570-8EA7-D604E2445F45");
const QString updateRequest = QStringLiteral("93893E45-8743-489A-88D9-7FA937845606");

const QString scanFailedToStartEvent = QStringLiteral("8C5D172C-14E0-4CBA-8693-15DFFDE3D2A2");
const QString scanDidPrepareEvent = QStringLiteral("1A07E0D0-D98D-4F7B-85E1-EEF98052A3FB");
const QString scanDidBeginEvent = QStringLiteral("5F78E929-3EE9-4ED7-BA9E-F4A7A4BBBC97");
const QString appScanStartedEvent = QStringLiteral("851B77D7-CFAF-4559-ABB5-1AB4388FD754");
const QString appScanFinishedEvent = QStringLiteral("0F543E0C-72DB-4830-91E2-7B4299E51592");
const QString scanDidFinishEvent = QStringLiteral("14BC2D3F-1EDD-4888-A047-0DA0634D27AC");
const QString updateStartedEvent = QStringLiteral("0350912C-1D2F-47A9-88BD-475052991CBA");
const QString updateProgressEvent = QStringLiteral("33CF0C51-0B3F-47D7-83EF-70D643505FC5");
const QString updateResultEvent = QStringLiteral("A5600C5F-F9AB-4814-A753-D70AF2B5F3CB");

const QString allAppsKey = QStringLiteral("7CDBCBD1-6672-48C9-8711-B8420D798151");
const QString outdatedAppsKey = QStringLiteral("7EEC5BD4-0FEE-450E-AAC7-1662617E5E0B");
const QString modifiedAppsKey = QStringLiteral("62A2B515-3ADA-4F56-BDBD-CFEC306D544F");
const QString appPathKey = QStringLiteral("97D042FC-7E7B-4B83-B566-25973E714B70");
const QString forcePreferredLanguageKey = QStringLiteral("0ED331D7-9F3D-45E9-9E11-7D1DC6BEBF2F");
const QString forceLibreOfficeEnglishLanguageKey = QStringLiteral("AC681AA8-D972-4CE1-85A4-3622BFF2D033");
const QString forceMajorVersionUpdateKey = QStringLiteral("6D2B5A85-4C08-4F31-B72F-985AAA3B0C6A");
const QString forceReplaceMASWithNonMASUpdateKey = QStringLiteral("5C818CCC-16BF-4D81-B9BF-6E5B2D749AFF");
const QString appNameKey = QStringLiteral("B3E4291B-3B26-4E3C-A611-5EBA05F5371A");
const QString updatesAvailableKey = QStringLiteral("A79A622E-0CA4-42C7-89AE-89B7FD7A1252");
const QString percentKey = QStringLiteral("00BCDEF1-8C58-4577-8E01-95428C13EEE1");
const QString errorTextKey = QStringLiteral("52C66D55-5C33-484C-8A9A-2CE332C8159F");

const QString desktopProgramBundleIdentifier = QStringLiteral("com.ombrisk.Velkora");
const QString listenerBusName = QStringLiteral("com.ombrisk.Velkora.CommandLineListener");

// Decides by the stored type, not by QVariant's own conversion, which would also accept texts. An
// integer 2 or a double 0.5 gives true; the text "true" and an invalid variant from a missing key
// both give false.
bool boolValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int: return value.toLongLong() != 0;
    case QMetaType::Double: return value.toDouble() != 0.0;
    default: return false;
    }
}

} // namespace VKCLIProtocol
