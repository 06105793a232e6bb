// The floor of `velkora_client list --json`: a small program that does the same
// essential work with libplist alone. It reads the saved application list (an
// XML property list), keeps the records with a bundle identifier, sorts them by
// newest release date (newest first, stable), reads the date of the last full
// scan from the settings (a binary property list), and prints the same seven
// fields of each record and the scan's date as compact JSON. The date is written
// in the short date and time style of the user's locale and time zone, as the
// client writes it: with ICU, which the client formats it with.
//
//   client_list_floor <savedAppInfo3.plist> <settings.plist>
#include <plist/plist.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kTypeNames[] = {
    "app", "Screen Saver", "Metadata Importer", "Preference Pane", "Color Picker", "Audio Unit plugin", "VST plugin",
    "QuickLook plugin", "Input Method", "Service", "Internet Plugin", "Dictionary", "Kernel Extension", "iOS App",
    "Avid Audio Plugin", "Audio HAL Driver", "Filesystem Plugin", "Mail Bundle", "Keyboard Layout", "Hidden App",
    "Script", "MIDI Driver", "FxPlug", "Java VM", "CoreMediaIO plugin", "Aperture Plugin", "Adobe Plugin",
    "CLAP Plugin"};

bool readFile(const char *path, std::string *out)
{
    FILE *file = std::fopen(path, "rb");
    if (!file) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
    std::fclose(file);
    return true;
}

std::string text(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    char *value = nullptr;
    plist_get_string_val(node, &value);
    std::string s = value ? value : "";
    std::free(value);
    return s;
}

int64_t number(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return 0;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b;
    }
    if (plist_get_node_type(node) != PLIST_UINT) return 0;
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    return int64_t(v);
}

// Seconds since 2001; very old when missing.
double date(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE) return -1e18;
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return double(sec) + double(usec) * 1e-6;
}

void appendJSONText(std::string &out, const std::string &s)
{
    out += '"';
    for (const unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void appendVersion(std::string &out, const std::string &version)
{
    if (version.empty() || version == "|xqnull|") out += "null";
    else appendJSONText(out, version);
}

// The user's locale as the client names it to ICU: the environment's, and the
// POSIX one of the formatter for "C".
std::string userLocale()
{
    const char *name = nullptr;
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        name = std::getenv(variable);
        if (name && *name) break;
    }
    std::string locale = name ? name : "";
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US_POSIX";
    return locale;
}

struct Entry {
    double newestDate;
    plist_t record;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: client_list_floor <saved list> <settings>\n");
        return 2;
    }
    std::string bytes;
    if (!readFile(argv[1], &bytes)) return 1;
    plist_t root = nullptr;
    plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root || plist_get_node_type(root) != PLIST_ARRAY) return 1;

    std::vector<Entry> entries;
    const uint32_t count = plist_array_get_size(root);
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t record = plist_array_get_item(root, i);
        if (plist_get_node_type(record) != PLIST_DICT || text(record, "bid").empty()) continue;
        entries.push_back({date(plist_dict_get_item(record, "nd")), record});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.newestDate > b.newestDate; });

    std::string scanTime;
    std::string settingsBytes;
    plist_t settings = nullptr;
    if (readFile(argv[2], &settingsBytes)) plist_from_bin(settingsBytes.data(), uint32_t(settingsBytes.size()), &settings);
    if (settings && plist_get_node_type(settings) == PLIST_DICT) {
        plist_t scans = plist_dict_get_item(settings, "LastFullScans");
        const uint32_t n = scans && plist_get_node_type(scans) == PLIST_ARRAY ? plist_array_get_size(scans) : 0;
        if (n > 0) {
            // Seconds since 2001 -> milliseconds since 1970; ICU's default zone is
            // the environment's.
            const UDate when = (date(plist_array_get_item(scans, n - 1)) + 978307200.0) * 1000.0;
            UErrorCode status = U_ZERO_ERROR;
            UDateFormat *format = udat_open(UDAT_SHORT, UDAT_SHORT, userLocale().c_str(), nullptr, 0, nullptr, 0, &status);
            UChar formatted[256];
            const int32_t length = U_SUCCESS(status) ? udat_format(format, when, formatted, 256, nullptr, &status) : 0;
            char utf8[1024];
            int32_t utf8Length = 0;
            if (U_SUCCESS(status)) u_strToUTF8(utf8, sizeof utf8, &utf8Length, formatted, length, &status);
            if (U_SUCCESS(status)) scanTime.assign(utf8, size_t(utf8Length));
            if (format) udat_close(format);
        }
    }

    std::string out = "{\"apps\":[";
    bool first = true;
    for (const Entry &entry : entries) {
        if (!first) out += ',';
        first = false;
        const int64_t type = number(entry.record, "st");
        out += "{\"auto_updatable\":";
        out += number(entry.record, "su") != 0 ? "true" : "false";
        out += ",\"installed_path\":";
        appendJSONText(out, text(entry.record, "p"));
        out += ",\"installed_version\":";
        appendVersion(out, text(entry.record, "v"));
        out += ",\"name\":";
        appendJSONText(out, text(entry.record, "n"));
        out += ",\"newest_version\":";
        appendVersion(out, text(entry.record, "nv"));
        out += ",\"outdated\":";
        out += std::to_string(number(entry.record, "hu") & 0xFF);
        out += ",\"type\":";
        appendJSONText(out, type >= 1 && type <= int64_t(std::size(kTypeNames)) ? kTypeNames[type - 1] : "app");
        out += '}';
    }
    out += ']';
    if (!scanTime.empty()) {
        out += ",\"scan_time\":";
        appendJSONText(out, scanTime);
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    plist_free(root);
    if (settings) plist_free(settings);
    return 0;
}
