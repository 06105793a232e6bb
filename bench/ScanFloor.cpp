/*
 * Performs one complete update scan of a folder of applications by calling the libraries directly,
 * and returns how many HTTP requests it took. The scan first fetches and verifies the
 * configuration, then lists the bundles and reads their property lists and executables. Appcasts
 * are fetched in parallel, the database is asked once for the bundles that have neither feed nor
 * receipt, and a sequential pass per bundle follows before two files are saved. All stages fill
 * the same Bundle records, which are reached by pointer once their vector is complete. Server
 * address and request counter are globals, so one scan must end before another begins.
 */
#include "bench/ScanFloor.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <lzma.h>
#include <openjpeg.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <plist/plist.h>
#include <zlib.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Workers for the appcast downloads; the other stages run on the thread that called scan().
constexpr int kThreads = 16;
// Upper bound for both sides of an encoded icon. iconImage() looks for a source of at least twice
// this, 80 pixels.
constexpr int kIconSide = 40;

// Set by scan() before the first request and only read while workers run, so it needs no lock. Its
// length also tells configuredFeeds() how much to cut from each feed address.
std::string g_server;
// Atomic because the appcast workers count their requests here at the same time.
std::atomic<int> g_requests{0};

// --- HTTP ------------------------------------------------------------------------------------

size_t collect(char *data, size_t size, size_t count, void *out)
{
    // libcurl may deliver one answer in several pieces, hence the append. Returning a number other
    // than the one received would make it abort the transfer.
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// One libcurl handle, kept for every request of its thread.
class Transfer {
public:
    // Reusing the handle lets libcurl keep its connection open between requests. A handle must not
    // be used by two threads at once, so each worker makes its own. scan() creates one before
    // starting workers, so libcurl's implicit global set-up does not first happen on several
    // threads.
    Transfer() : m_curl(curl_easy_init()) {}
    ~Transfer() { curl_easy_cleanup(m_curl); }
    std::string get(const std::string &path) { return perform(path, nullptr); }
    std::string post(const std::string &path, const std::string &body) { return perform(path, &body); }

private:
    // A null body means GET. A failed transfer and a status other than 200 both give an empty
    // string, so callers cannot tell them from an empty answer.
    std::string perform(const std::string &path, const std::string *body)
    {
        std::string answer;
        const std::string url = g_server + path;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        // libcurl keeps the pointer and does not copy the body, which must therefore live until
        // the transfer is done. Options stay set on the handle, so a GET after a POST has to
        // switch the method back.
        if (body) curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body->c_str());
        else curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(m_curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(m_curl, CURLOPT_USERAGENT, "floor/1");
        long status = 0;
        if (curl_easy_perform(m_curl) != CURLE_OK) return {};
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        // Counted after the failure check: a 404 answer counts, a refused connection does not.
        ++g_requests;
        return status == 200 ? answer : std::string();
    }
    CURL *m_curl;
};

std::string formBody(const std::string &identifier, const std::string &extra)
{
    // The parts are joined as they are, so `extra` brings its own leading ampersand, as in
    // "&v=2.1".
    return "c=" + identifier + "&s=0123456789abcdef0123456789abcdef01234567&i=100&x=0123456789abcdef0123456789abcdef01234567"
           + extra;
}

// --- The configuration file ---------------------------------------------------------------------

quint32 le32(const std::string &d, size_t at)
{
    // Putting the bytes together one by one makes host byte order and alignment irrelevant: 04 02
    // 00 00 gives 516. The caller makes sure that four bytes exist at `at`.
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + at);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Bundle identifier -> appcast address of the downloaded, checked configuration file.
std::map<std::string, std::string> configuredFeeds(Transfer &transfer, EVP_PKEY *key)
{
    // Stays empty when a check below fails; the scan then goes on as if no feeds were configured.
    std::map<std::string, std::string> feeds;
    const std::string data = transfer.post("/configfile.cgi", "b=100&u=0123456789abcdef0123456789abcdef01234567");
    // Layout as read here: magic number at 0, payload size at 4, signature of 512 bytes from 8 to
    // 519, payload from 528. The size check comes first because le32() does not look at the
    // length.
    if (data.size() < 532 || le32(data, 0) != 0xDEAFBABE) return feeds;
    const size_t payloadSize = le32(data, 4);
    const char *payload = data.data() + 528;
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(payload, payloadSize, digest, &digestLength, EVP_sha256(), nullptr);
    // The signature covers the hexadecimal text of the SHA-256 digest, not the payload itself.
    // Those 32 bytes become 64 lower-case characters, exactly the length of a SHA-512 digest,
    // which is what the verification below is told to expect.
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)).toHex();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    // EVP_PKEY_verify() does no hashing of its own, it takes the 64 characters as the finished
    // digest. A signature of 512 bytes fits an RSA key of 4096 bits.
    const bool signed_ = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
                         && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1
                         && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char *>(data.data() + 8), 512,
                                            reinterpret_cast<const unsigned char *>(hex.constData()), size_t(hex.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!signed_) return feeds;
    // The unpacked size is not known beforehand, so decoding starts with 1 MiB of room.
    std::string json(1 << 20, '\0');
    size_t inPos = 0, outPos = 0;
    // The largest value switches off liblzma's memory limit.
    uint64_t memlimit = UINT64_MAX;
    for (;;) {
        const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, reinterpret_cast<const uint8_t *>(payload), &inPos,
                                                     payloadSize, reinterpret_cast<uint8_t *>(json.data()), &outPos, json.size());
        if (r == LZMA_OK) break;
        // Only a lack of room is worth another try. The buffer doubles from 1 MiB up to 128 MiB;
        // if that is still too small, no feeds are returned.
        if (r != LZMA_BUF_ERROR || json.size() > (64u << 20)) return feeds;
        json.resize(json.size() * 2);
        // The whole payload is decoded again into the larger buffer, so both positions go back to
        // the start.
        inPos = outPos = 0;
    }
    json.resize(outPos);
    const QJsonObject mapping = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()
                                    .value(QStringLiteral("bundleIDMapping")).toObject();
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        const QString feed = it.value().toObject().value(QStringLiteral("fe")).toString();
        // Keeps the path alone, since Transfer puts the server in front again. With a base address
        // of 21 characters the cut leaves "/feeds/app7.xml"; the feed must therefore begin with
        // the very address given to scan().
        if (!feed.isEmpty()) feeds[it.key().toStdString()] = feed.mid(int(g_server.size())).toStdString();
    }
    return feeds;
}

// --- Bundles -------------------------------------------------------------------------------------

struct Bundle {
    // list() sets the path alone, readBundle() the fields down to the receipt, the server's
    // answers the newest version and date, and encodeIcon() the icon.
    std::string path;
    std::string identifier, shortVersion, version, executable, iconFile, minimumSystem;
    // Modification time in seconds since 1970; 0 when the executable could not be opened.
    long long executableDate = 0;
    // Bit mask with one bit per processor type, built in readExecutable().
    int architectures = 0;
    unsigned minimumFromExecutable = 0;
    bool receipt = false;
    // What the sources said.
    std::string newestVersion;
    // Text as its source wrote it: an appcast's pubDate or a database entry's SubmissionDateMin,
    // not brought to a common format.
    std::string newestDate;
    // A JPEG 2000 file in memory. Empty unless the scan ran with `first` set and encoding worked.
    std::string iconData;
};

void list(const std::string &folder, std::vector<Bundle> *out)
{
    DIR *d = ::opendir(folder.c_str());
    if (!d) return;
    // Names are gathered and the folder closed before descending, so nested folders never hold
    // more than one directory open.
    std::vector<std::string> names;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Leaves out hidden entries and with them "." and "..", which would make the recursion
        // endless.
        if (name[0] != '.') names.push_back(name);
    }
    ::closedir(d);
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        // The name alone decides. A bundle is not entered, so applications nested inside it are
        // not listed; something that merely carries the suffix drops out later in readBundle().
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) {
            Bundle b;
            b.path = path;
            out->push_back(std::move(b));
        }
        else {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) list(path, out);
        }
    }
}

std::string stringOf(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    char *value = nullptr;
    // A missing key and a value of another type both leave the pointer null and end as an empty
    // string. libplist allocates the text, so it is copied and then freed.
    if (node && plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    ::free(value);
    return out;
}

std::string readFile(const std::string &path)
{
    // An unreadable file and an empty one give the same empty string, which the parsers of the
    // callers reject.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    ::fstat(fd, &st);
    std::string bytes(size_t(st.st_size), '\0');
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    // Cuts the buffer to what was really read, so no zero bytes trail after a short read.
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

// Big-endian for the universal header, .icns elements and PNG sizes; the little-endian twin below
// serves the slices' Mach-O headers.
quint32 be32(const unsigned char *p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint32 le32(const unsigned char *p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }

// The architectures and the lowest system of the executable's slices.
void readExecutable(Bundle &b)
{
    const std::string path = b.path + "/Contents/MacOS/" + b.executable;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    ::fstat(fd, &st);
    // Taken before the format is looked at, so the date is set for whatever file opens.
    b.executableDate = st.st_mtime;
    unsigned char head[4096];
    if (::pread(fd, head, sizeof head, 0) >= 8 && be32(head) == 0xCAFEBABE) {
        // The limit of 8 entries keeps the table inside the buffer: 8 + 8 * 20 = 168 of 4096
        // bytes.
        const quint32 count = std::min<quint32>(be32(head + 4), 8);
        for (quint32 k = 0; k < count; ++k) {
            const unsigned char *arch = head + 8 + k * 20;
            // The low four bits of the processor type pick the bit, dropping the 64-bit flag.
            // x86_64 (0x01000007) sets bit 7 and arm64 (0x0100000C) bit 12, together 128 + 4096 =
            // 4224.
            b.architectures |= 1 << (be32(arch) & 0xF);
            unsigned char slice[4096];
            if (::pread(fd, slice, sizeof slice, off_t(be32(arch + 8))) < 32) continue;
            const quint32 commands = le32(slice + 16);
            // Load commands follow the Mach-O header, which has 32 bytes for 64-bit slices and 28
            // otherwise.
            size_t at = le32(slice) == 0xFEEDFACF ? 32 : 28;
            // Requiring 16 bytes covers the furthest read, the four bytes at offset 12. Commands
            // beyond the slice's first 4096 bytes are not seen.
            for (quint32 c = 0; c < commands && at + 16 <= sizeof slice; ++c) {
                const quint32 cmd = le32(slice + at), size = le32(slice + at + 4);
                // Versions are packed with the major number in the high bits (10.15 is
                // 0x000A0F00), so a plain maximum compares them properly. This older command holds
                // the version at offset 8; the newer one below has the platform there and the
                // version at 12.
                if (cmd == 0x24) b.minimumFromExecutable = std::max(b.minimumFromExecutable, le32(slice + at + 8));
                if (cmd == 0x32) b.minimumFromExecutable = std::max(b.minimumFromExecutable, le32(slice + at + 12));
                // A command counts its own 8 header bytes. A smaller size is malformed, and with 0
                // the loop would stay on the same command.
                if (size < 8) break;
                at += size;
            }
        }
    }
    ::close(fd);
}

bool readBundle(Bundle &b)
{
    const std::string info = readFile(b.path + "/Contents/Info.plist");
    plist_t dict = nullptr;
    // Recognises binary and XML property lists by itself and leaves the pointer null when it can
    // parse neither.
    plist_from_memory(info.data(), uint32_t(info.size()), &dict);
    if (!dict) return false;
    b.identifier = stringOf(dict, "CFBundleIdentifier");
    b.shortVersion = stringOf(dict, "CFBundleShortVersionString");
    b.version = stringOf(dict, "CFBundleVersion");
    b.executable = stringOf(dict, "CFBundleExecutable");
    b.iconFile = stringOf(dict, "CFBundleIconFile");
    b.minimumSystem = stringOf(dict, "LSMinimumSystemVersion");
    plist_free(dict);
    // Needs the executable's name from the property list, so it comes after the fields are read.
    readExecutable(b);
    struct stat st;
    // The receipt's presence is enough to treat the bundle as a store application; its content is
    // not read.
    b.receipt = ::stat((b.path + "/Contents/_MASReceipt/receipt").c_str(), &st) == 0;
    // The identifier is the key for feeds and database answers, so scan() drops a bundle without
    // one.
    return !b.identifier.empty();
}

// --- Answers -----------------------------------------------------------------------------------------

// The newest item of an appcast: its short version and date.
void readAppcast(const std::string &xml, Bundle &b)
{
    // An empty answer from a failed request yields no document and leaves the bundle unchanged.
    // Each call writes to its own bundle alone, so the workers need no lock.
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc) return;
    xmlNodePtr channel = xmlDocGetRootElement(doc) ? xmlDocGetRootElement(doc)->children : nullptr;
    for (; channel; channel = channel->next) {
        if (channel->type != XML_ELEMENT_NODE) continue;
        for (xmlNodePtr item = channel->children; item; item = item->next) {
            if (item->type != XML_ELEMENT_NODE || xmlStrcmp(item->name, BAD_CAST "item") != 0) continue;
            std::string shortVersion, date, url, version;
            for (xmlNodePtr field = item->children; field; field = field->next) {
                if (field->type != XML_ELEMENT_NODE) continue;
                if (xmlStrcmp(field->name, BAD_CAST "pubDate") == 0) {
                    xmlChar *text = xmlNodeGetContent(field);
                    date = reinterpret_cast<const char *>(text);
                    xmlFree(text);
                } else if (xmlStrcmp(field->name, BAD_CAST "enclosure") == 0) {
                    // libxml2 keeps a declared namespace prefix apart from the name, so a prefixed
                    // shortVersionString attribute matches the bare name.
                    for (xmlAttrPtr a = field->properties; a; a = a->next) {
                        xmlChar *value = xmlNodeListGetString(doc, a->children, 1);
                        const std::string v = value ? reinterpret_cast<const char *>(value) : "";
                        xmlFree(value);
                        if (xmlStrcmp(a->name, BAD_CAST "url") == 0) url = v;
                        else if (xmlStrcmp(a->name, BAD_CAST "version") == 0) version = v;
                        else if (xmlStrcmp(a->name, BAD_CAST "shortVersionString") == 0) shortVersion = v;
                    }
                }
            }
            // strverscmp() compares runs of digits as numbers: "1.10" is newer than "1.9". Among
            // equal versions the first item stays.
            if (b.newestVersion.empty() || ::strverscmp(shortVersion.c_str(), b.newestVersion.c_str()) > 0) {
                b.newestVersion = shortVersion;
                b.newestDate = date;
            }
        }
    }
    xmlFreeDoc(doc);
}

std::string inflate(const std::string &compressed)
{
    // zlib's format does not tell the unpacked size, so this is a first guess: 100 bytes get 1824,
    // then 3648 and so on.
    std::string out(compressed.size() * 8 + 1024, '\0');
    for (;;) {
        // Room on entry, bytes written on return; it has to be set afresh for each attempt.
        uLongf length = uLongf(out.size());
        const int r = ::uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                                   reinterpret_cast<const Bytef *>(compressed.data()), uLong(compressed.size()));
        if (r == Z_OK) {
            out.resize(length);
            return out;
        }
        if (r != Z_BUF_ERROR) return {};
        out.resize(out.size() * 2);
    }
}

// The newest version of each identifier in database entries.
void readDatabase(const std::string &json, std::map<std::string, Bundle *> &byIdentifier)
{
    for (const QJsonValue &v : QJsonDocument::fromJson(QByteArray::fromStdString(json)).array()) {
        const QJsonObject entry = v.toObject();
        const auto found = byIdentifier.find(entry.value(QStringLiteral("CFBundleIdentifier")).toString().toStdString());
        // Entries for identifiers that were not found on disk are ignored.
        if (found == byIdentifier.end()) continue;
        const std::string version = entry.value(QStringLiteral("CFBundleShortVersionString")).toString().toStdString();
        Bundle *b = found->second;
        // Several entries may share an identifier, in any order; the highest version stays and
        // brings its date along.
        if (b->newestVersion.empty() || ::strverscmp(version.c_str(), b->newestVersion.c_str()) > 0) {
            b->newestVersion = version;
            b->newestDate = entry.value(QStringLiteral("SubmissionDateMin")).toString().toStdString();
        }
    }
}

// --- Icons ------------------------------------------------------------------------------------------

struct Memory {
    // Output file in memory for OpenJPEG. The callbacks keep `at` from passing the end of `bytes`.
    std::string bytes;
    size_t at = 0;
};

OPJ_SIZE_T memoryWrite(void *buffer, OPJ_SIZE_T size, void *user)
{
    auto *m = static_cast<Memory *>(user);
    // Grows only when the write passes the end. After a seek back, 12 bytes written at 0 into 500
    // replace the first 12 and leave the size at 500.
    if (m->at + size > m->bytes.size()) m->bytes.resize(m->at + size);
    std::memcpy(m->bytes.data() + m->at, buffer, size);
    m->at += size;
    return size;
}
OPJ_OFF_T memorySkip(OPJ_OFF_T offset, void *user)
{
    auto *m = static_cast<Memory *>(user);
    m->at += size_t(offset);
    if (m->at > m->bytes.size()) m->bytes.resize(m->at);
    return offset;
}
OPJ_BOOL memorySeek(OPJ_OFF_T offset, void *user)
{
    // The encoder goes back to fill in lengths it learns only after writing the data, so a seek
    // must keep the bytes already there.
    auto *m = static_cast<Memory *>(user);
    m->at = size_t(offset);
    if (m->at > m->bytes.size()) m->bytes.resize(m->at);
    return OPJ_TRUE;
}
void quiet(const char *, void *) {}

std::string jpeg2000(const QImage &source)
{
    // This format has the bytes red, green, blue, alpha in memory on every platform, so byte c of
    // a pixel is component c below.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    const int w = image.width(), h = image.height();
    opj_image_cmptparm_t params[4];
    std::memset(params, 0, sizeof params);
    for (auto &p : params) {
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
    }
    opj_image_t *jp2 = opj_image_create(4, params, OPJ_CLRSPC_SRGB);
    jp2->x1 = OPJ_UINT32(w);
    jp2->y1 = OPJ_UINT32(h);
    // Marks the fourth component as opacity; otherwise it would be a plain extra channel.
    jp2->comps[3].alpha = 1;
    for (int y = 0; y < h; ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) jp2->comps[c].data[y * w + x] = line[x * 4 + c];
    }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    cp.cp_disto_alloc = 1;
    cp.irreversible = 1;
    // A compression ratio, used because cp_disto_alloc is on: 40 x 40 pixels of 4 bytes are 6400
    // bytes and shrink to roughly 2100.
    cp.tcp_rates[0] = 3.0f;
    // Four resolutions mean three halvings, 40 to 20 to 10 to 5 pixels.
    cp.numresolution = 4;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    Memory memory;
    // No free function is passed because `memory` lives on the stack; it has to outlast the
    // stream.
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_write_function(stream, memoryWrite);
    opj_stream_set_skip_function(stream, memorySkip);
    opj_stream_set_seek_function(stream, memorySeek);
    // The steps depend on each other in this order, and the first failure skips the rest. The
    // objects are released either way.
    const bool ok = opj_setup_encoder(codec, &cp, jp2) && opj_start_compress(codec, jp2, stream)
                    && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(jp2);
    return ok ? memory.bytes : std::string();
}

QImage square(const QImage &image)
{
    // The proportions are kept, so the result is square only for a square source: 80 x 40 becomes
    // 40 x 20.
    return image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The smallest PNG element of the .icns that is at least twice the icon's side.
QImage iconImage(const std::string &icns)
{
    const auto *d = reinterpret_cast<const unsigned char *>(icns.data());
    if (icns.size() < 8 || std::memcmp(d, "icns", 4) != 0) return {};
    size_t at = 8, best = 0, bestLength = 0;
    quint32 bestSide = 0;
    while (at + 8 <= icns.size()) {
        const quint32 length = be32(d + at + 4);
        // An element's length includes its 8 header bytes. A shorter one could stall the loop, and
        // one reaching past the file would be read out of bounds.
        if (length < 8 || at + length > icns.size()) break;
        // 32 bytes cover the element's header and the PNG's start including its width. Elements in
        // other formats are passed over.
        if (length >= 32 && std::memcmp(d + at + 8, "\x89PNG", 4) == 0) {
            const quint32 side = be32(d + at + 8 + 16);   // IHDR width
            // Of sides 16, 32, 64, 128, 256 and up, 128 is chosen: the first three are under 80,
            // and larger ones would cost more decoding. Without a match the image stays null.
            if (side >= 2 * kIconSide && (bestSide == 0 || side < bestSide)) {
                bestSide = side;
                best = at + 8;
                bestLength = length - 8;
            }
        }
        at += length;
    }
    QImage image;
    if (bestLength) image.loadFromData(reinterpret_cast<const uchar *>(icns.data() + best), int(bestLength), "PNG");
    return image;
}

const std::string &genericIcon()
{
    // Drawn and encoded on the first call and then shared by all bundles and later scans.
    static const std::string data = [] {
        QImage image(128, 128, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient tile(0, 8, 0, 120);
        tile.setColorAt(0, QColor(0x8f, 0xa4, 0xbd));
        tile.setColorAt(1, QColor(0x4c, 0x5f, 0x78));
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
        // Painting has to end before the image is read.
        p.end();
        return jpeg2000(square(image));
    }();
    return data;
}

void encodeIcon(Bundle &b)
{
    // A bundle without an icon name, a readable file or a large enough PNG falls through to the
    // generic icon.
    if (!b.iconFile.empty()) {
        const QImage image = iconImage(readFile(b.path + "/Contents/Resources/" + b.iconFile + ".icns"));
        if (!image.isNull()) {
            b.iconData = jpeg2000(square(image));
            return;
        }
    }
    b.iconData = genericIcon();
}

// --- Saving ------------------------------------------------------------------------------------------

bool writeAtomically(const std::string &path, const char *data, size_t size)
{
    // Lies beside the target, so the rename stays on one file system and replaces the old file in
    // a single step.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data reaches the disk before the rename, so the final name does not come to stand for a
    // half-written file. A short write counts as failure and leaves the old file in place.
    const bool ok = ::write(fd, data, size) == ssize_t(size) && ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
}

void save(const std::vector<Bundle> &bundles, const std::string &folder)
{
    // Adding a node to a dictionary or array hands over its ownership, so freeing these two roots
    // at the end frees every record.
    plist_t list = plist_new_array();
    plist_t cache = plist_new_dict();
    for (const Bundle &b : bundles) {
        plist_t record = plist_new_dict();
        plist_dict_set_item(record, "path", plist_new_string(b.path.c_str()));
        plist_dict_set_item(record, "bundleIdentifier", plist_new_string(b.identifier.c_str()));
        plist_dict_set_item(record, "installedVersion", plist_new_string(b.shortVersion.c_str()));
        plist_dict_set_item(record, "installedBuild", plist_new_string(b.version.c_str()));
        plist_dict_set_item(record, "newestVersion", plist_new_string(b.newestVersion.c_str()));
        plist_dict_set_item(record, "newestReleaseDate", plist_new_string(b.newestDate.c_str()));
        plist_dict_set_item(record, "installedReleaseDate", plist_new_uint(b.executableDate));
        plist_dict_set_item(record, "hasUpdate", plist_new_bool(b.newestVersion > b.shortVersion));
        plist_dict_set_item(record, "fromStore", plist_new_bool(b.receipt));
        plist_dict_set_item(record, "minimumSystem", plist_new_string(b.minimumSystem.c_str()));
        plist_array_append_item(list, record);
        // Cache keys are a two-letter tag, a bar and the bundle's path. A scan without icon
        // encoding writes no icon entries.
        if (!b.iconData.empty())
            plist_dict_set_item(cache, ("ID|" + b.path).c_str(), plist_new_data(b.iconData.data(), b.iconData.size()));
        plist_dict_set_item(cache, ("DN|" + b.path).c_str(), plist_new_string(b.executable.c_str()));
        plist_dict_set_item(cache, ("EA|" + b.path).c_str(), plist_new_uint(b.architectures));
        plist_dict_set_item(cache, ("MO|" + b.path).c_str(), plist_new_string(b.minimumSystem.c_str()));
    }
    char *xml = nullptr;
    uint32_t xmlLength = 0;
    plist_to_xml(list, &xml, &xmlLength);
    writeAtomically(folder + "/savedAppInfo3.plist", xml, xmlLength);
    ::free(xml);
    char *binary = nullptr;
    uint32_t binaryLength = 0;
    plist_to_bin(cache, &binary, &binaryLength);
    writeAtomically(folder + "/persistentCache.dict", binary, binaryLength);
    ::free(binary);
    plist_free(list);
    plist_free(cache);
}

} // namespace

// --- The scan ------------------------------------------------------------------------------------------

namespace ScanFloor {

EVP_PKEY *readKey(const std::string &derFile)
{
    const std::string bytes = readFile(derFile);
    // d2i_PUBKEY() moves the pointer it is given, hence a separate variable. The result is null
    // for unreadable bytes and otherwise belongs to the caller.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    return d2i_PUBKEY(nullptr, &p, long(bytes.size()));
}

// `first` adds a submission and an icon encoding per bundle. For 20 bundles, 6 with configured
// feeds and 1 with a receipt, a later scan makes 1 + 6 + 1 + 1 = 9 requests plus a date request
// for each feed whose version differs from the installed one; a first scan adds 20.
int scan(const std::string &applications, const std::string &server, EVP_PKEY *key, const std::string &saveFolder, bool first)
{
    g_server = server;
    g_requests = 0;
    Transfer transfer;
    const std::map<std::string, std::string> feeds = configuredFeeds(transfer, key);

    std::vector<Bundle> bundles;
    list(applications, &bundles);
    std::vector<Bundle> read;
    // `read` must not grow after this loop, as the map and the feed list below point into it.
    for (Bundle &b : bundles)
        if (readBundle(b)) read.push_back(std::move(b));
    std::map<std::string, Bundle *> byIdentifier;
    // When two bundles share an identifier, the later one receives the database's answer.
    for (Bundle &b : read) byIdentifier[b.identifier] = &b;

    // The prefetch: the configured appcasts on kThreads threads, then the database.
    std::vector<Bundle *> feedBundles;
    std::string asked;
    for (Bundle &b : read) {
        // Builds the inside of a JSON object, such as "com.a":"0","com.b":"0"; the braces are
        // added with the request.
        if (feeds.count(b.identifier)) feedBundles.push_back(&b);
        else if (!b.receipt) asked += std::string(asked.empty() ? "" : ",") + "\"" + b.identifier + "\":\"0\"";
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            Transfer own;
            // The shared counter hands each index to one worker, so no bundle is fetched twice and
            // a slow answer holds up a single thread. Workers stop once the index passes the end.
            for (size_t i = next++; i < feedBundles.size(); i = next++)
                readAppcast(own.get(feeds.at(feedBundles[i]->identifier)), *feedBundles[i]);
        });
    // The database step and the loop after it use the same bundles, so every worker must be done
    // first.
    for (std::thread &w : workers) w.join();
    readDatabase(inflate(transfer.post("/receive_array.cgi", formBody(read.front().identifier, "&r={" + asked + "}"))),
                 byIdentifier);

    // What the scan asks per application.
    for (Bundle &b : read) {
        // The receipt takes precedence over a configured feed here, and the store's version
        // replaces an earlier one without a comparison.
        if (b.receipt) {
            const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(
                transfer.get("/lookup?bundleId=" + b.identifier + "&entity=desktopSoftware"))).object();
            for (const QJsonValue &r : answer.value(QStringLiteral("results")).toArray())
                b.newestVersion = r.toObject().value(QStringLiteral("version")).toString().toStdString();
        } else if (feeds.count(b.identifier) && b.newestVersion != b.shortVersion) {
            // Asked after the appcasts are in, because the request names the newest version they
            // gave.
            const std::string dates = transfer.post("/receive_date.cgi", formBody(b.identifier, "&v=" + b.newestVersion));
            QJsonDocument::fromJson(QByteArray::fromStdString(dates));
        }
        if (first) {
            transfer.post("/submit2.cgi", "a=" + b.identifier + "&b=&c=" + b.shortVersion + "&d=" + b.version + "&e="
                                              + b.minimumSystem + "&f=&g=" + b.path.substr(b.path.rfind('/') + 1)
                                              + "&h=2024-01-01&i=0123456789abcdef0123456789abcdef01234567&j=2072&y=100"
                                                "&u=0123456789abcdef0123456789abcdef01234567&m=1&k=0&n=0&o=1&p=0&q=&r=&s="
                                              + b.executable + "&t=" + b.executable + "&v=" + b.executable + "&w=");
            encodeIcon(b);
        }
    }
    // Comes last, when versions, dates and icons are final.
    save(read, saveFolder);
    return g_requests.load();
}

} // namespace ScanFloor
