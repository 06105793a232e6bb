/*
 * Translates between the type prefixes of scanned software, their type numbers and their names.
 * One table serves both directions, and a row's position gives its number, so a row put in the
 * middle would renumber every later type, including values already stored.
 */
#include "DataModel/InfoDictionary.h"

const QString kXQDidFixupBIDKey = QStringLiteral("XQDidFixupBID");
const QString kXQDidFixupVersionKey = QStringLiteral("XQDidFixupVersion");
const QString kXQAppTypeKey = QStringLiteral("XQAppType");

namespace {

struct SoftwareTypeRow {
    const char *prefix;
    const char *name;
};

// Row i is software type i + 1.
const SoftwareTypeRow kSoftwareTypes[kHighestSoftwareType] = {
    {"", "app"},
    {"|ss|", "Screen Saver"},       {"|md|", "Metadata Importer"}, {"|pp|", "Preference Pane"},
    {"|cp|", "Color Picker"},       {"|ac|", "Audio Unit plugin"}, {"|av|", "VST plugin"},
    {"|ql|", "QuickLook plugin"},   {"|im|", "Input Method"},      {"|se|", "Service"},
    {"|ip|", "Internet Plugin"},    {"|di|", "Dictionary"},        {"|ke|", "Kernel Extension"},
    {"|io|", "iOS App"},            {"|aa|", "Avid Audio Plugin"}, {"|ah|", "Audio HAL Driver"},
    {"|fs|", "Filesystem Plugin"},  {"|mb|", "Mail Bundle"},       {"|kl|", "Keyboard Layout"},
    {"|fa|", "Hidden App"},         {"|sc|", "Script"},            {"|mi|", "MIDI Driver"},
    {"|fx|", "FxPlug"},             {"|jv|", "Java VM"},           {"|cm|", "CoreMediaIO plugin"},
    {"|ap|", "Aperture Plugin"},    {"|ad|", "Adobe Plugin"},      {"|al|", "CLAP Plugin"},
};

} // namespace

int softwareTypeForTypePrefix(const QString &prefix)
{
    // The first row's prefix is the empty string, so without this test and the start at 1 below,
    // an empty prefix would pass for an ordinary application.
    if (prefix.isEmpty()) return 0;
    // "|ss|" stands in row 1 and so gives type 2.
    for (int i = 1; i < kHighestSoftwareType; ++i)
        if (prefix == QLatin1StringView(kSoftwareTypes[i].prefix)) return i + 1;
    return 0;
}

QString softwareTypeTableName(int type)
{
    // Guards the index below: type 28 reads row 27, the last one.
    if (type < 1 || type > kHighestSoftwareType) return {};
    return QString::fromLatin1(kSoftwareTypes[type - 1].name);
}

QString softwareTypeName(int type)
{
    // The table calls type 1 "app", so the display text is set apart here.
    if (type == SoftwareTypeApplication) return QStringLiteral("Application");
    return softwareTypeTableName(type);
}
