/*
 * Reads property lists whose format and text encoding are not known beforehand. Bytes come from
 * plistFileBytes() or the caller, are turned into UTF-8 where needed and go to plistFromData()
 * first; only what that refuses, and what is neither binary nor XML by its start, reaches the
 * recursive parser of the old brace-and-parenthesis syntax. That parser also takes the braceless
 * body of a ".strings" file. Failure is an invalid QVariant throughout, with the reason in *error
 * where one is given.
 */
#include "Platform/OldStylePlist.h"

#include "Platform/PropertyList.h"

#include <QByteArrayView>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Nested containers recurse on the call stack, so input decides how deep it goes; a value inside
// 257 nested containers is refused.
constexpr int kMaxDepth = 256;

// Recursive descent over one shared cursor, m_pos. A failure is latched in m_failed instead of
// thrown, so after a call that can fail the caller must test m_failed before it uses the result or
// moves on.
class OldStyleParser {
public:
    explicit OldStyleParser(const QString &text) : m_text(text) {}

    // A whole property list, or the braceless body of a ".strings" file.
    QVariant parseDocument(QString *error)
    {
        skipSpace();
        if (m_failed) return fail(error);
        // Blank text, or text of comments alone, is an empty dictionary and not an error.
        if (atEnd()) return QVariantMap();
        const QChar first = m_text.at(m_pos);
        if (first == QLatin1Char('{') || first == QLatin1Char('(') || first == QLatin1Char('<')) {
            QVariant v = parseValue(0);
            skipSpace();
            // A complete value must be the whole document: "{a = 1;} x" is refused.
            if (!m_failed && !atEnd()) setError(QStringLiteral("unexpected text after the value"));
            if (m_failed) return fail(error);
            return v;
        }
        // A ".strings" body; a lone text is a text property list.
        const qsizetype start = m_pos;
        // A lone text starts just like an entry, so the body is tried first: for "hello" it reads
        // the key, meets the end and fails, and the second attempt below returns "hello" as a
        // text.
        QVariantMap body = parseDictionaryBody(0, false);
        if (!m_failed) return body;
        const QString firstError = m_error;
        m_failed = false;
        m_pos = start;
        QVariant lone = parseValue(0);
        skipSpace();
        if (!m_failed && atEnd() && lone.typeId() == QMetaType::QString) return lone;
        // Neither reading worked. The message of the first attempt is restored, since it describes
        // the text as a list of entries.
        m_failed = true;
        m_error = firstError;
        return fail(error);
    }

private:
    QVariant fail(QString *error)
    {
        if (error) *error = QStringLiteral("%1 (at character %2)").arg(m_error).arg(m_pos);
        return {};
    }

    void setError(const QString &message)
    {
        // The first message wins; errors set while the calls unwind do not replace it.
        if (!m_failed) m_error = message;
        m_failed = true;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

    // Skips white space, byte-order marks and both kinds of comment, in any mixture. It can fail,
    // on an unterminated comment, which is why callers test m_failed after it.
    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (c.isSpace() || c == QChar(0xFEFF)) {
                ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == QLatin1Char('/')) {
                while (!atEnd() && m_text.at(m_pos) != QLatin1Char('\n') && m_text.at(m_pos) != QLatin1Char('\r')) ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == QLatin1Char('*')) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                if (end < 0) {
                    m_pos = m_text.size();
                    setError(QStringLiteral("unterminated comment"));
                    return;
                }
                m_pos = end + 2;
            } else {
                return;
            }
        }
    }

    static bool isBareCharacter(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$'
               || u == '+' || u == '/' || u == ':' || u == '.' || u == '-';
    }

    // Chooses the reading by the first character, with depth counting the containers around the
    // value. Unquoted words stay texts, so 42 gives "42" and not a number.
    QVariant parseValue(int depth)
    {
        if (depth > kMaxDepth) {
            setError(QStringLiteral("nesting too deep"));
            return {};
        }
        skipSpace();
        if (m_failed) return {};
        if (atEnd()) {
            setError(QStringLiteral("value expected"));
            return {};
        }
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char('{')) {
            ++m_pos;
            QVariantMap m = parseDictionaryBody(depth + 1, true);
            return m_failed ? QVariant() : QVariant(m);
        }
        if (c == QLatin1Char('(')) return parseArray(depth + 1);
        if (c == QLatin1Char('<')) return parseData();
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) return parseQuoted();
        if (isBareCharacter(c)) {
            const qsizetype start = m_pos;
            while (!atEnd() && isBareCharacter(m_text.at(m_pos))) ++m_pos;
            return m_text.mid(start, m_pos - start);
        }
        setError(QStringLiteral("unexpected character"));
        return {};
    }

    // Entries up to the closing brace (braced) or the end of the text (a ".strings" body).
    QVariantMap parseDictionaryBody(int depth, bool braced)
    {
        QVariantMap map;
        for (;;) {
            skipSpace();
            if (m_failed) return {};
            if (atEnd()) {
                if (braced) setError(QStringLiteral("missing closing brace"));
                return map;
            }
            if (braced && m_text.at(m_pos) == QLatin1Char('}')) {
                ++m_pos;
                return map;
            }
            // Keys go through parseValue() so that they may be quoted or bare; the type test then
            // refuses an array, a dictionary or data as key.
            const QVariant key = parseValue(depth);
            if (m_failed) return {};
            if (key.typeId() != QMetaType::QString) {
                setError(QStringLiteral("dictionary key must be a text"));
                return {};
            }
            skipSpace();
            if (m_failed) return {};
            if (atEnd()) {
                setError(QStringLiteral("'=' or ';' expected"));
                return {};
            }
            if (m_text.at(m_pos) == QLatin1Char(';')) {
                // "key"; in a strings file stands for "key" = "key";
                ++m_pos;
                map.insert(key.toString(), key);
                continue;
            }
            if (m_text.at(m_pos) != QLatin1Char('=')) {
                setError(QStringLiteral("'=' expected"));
                return {};
            }
            ++m_pos;
            const QVariant value = parseValue(depth);
            if (m_failed) return {};
            skipSpace();
            if (m_failed) return {};
            // The last entry before a closing brace may leave out its semicolon, as in "{a = 1}".
            // The brace is not consumed here but by the next round of the loop. A braceless body
            // needs the semicolon even at the end of the text.
            if (!atEnd() && m_text.at(m_pos) == QLatin1Char(';')) {
                ++m_pos;
            } else if (!(braced && !atEnd() && m_text.at(m_pos) == QLatin1Char('}'))) {
                setError(QStringLiteral("';' expected"));
                return {};
            }
            // A repeated key keeps its last value: "{a = 1; a = 2;}" gives "2".
            map.insert(key.toString(), value);
        }
    }

    QVariant parseArray(int depth)
    {
        ++m_pos; // '('
        QVariantList list;
        for (;;) {
            skipSpace();
            if (m_failed) return {};
            if (atEnd()) {
                setError(QStringLiteral("missing closing parenthesis"));
                return {};
            }
            // Tested before each element, which allows both "()" and a comma after the last
            // element, as in "(a, )".
            if (m_text.at(m_pos) == QLatin1Char(')')) {
                ++m_pos;
                return list;
            }
            list.append(parseValue(depth));
            if (m_failed) return {};
            skipSpace();
            if (m_failed) return {};
            if (!atEnd() && m_text.at(m_pos) == QLatin1Char(',')) {
                ++m_pos;
            } else if (atEnd() || m_text.at(m_pos) != QLatin1Char(')')) {
                setError(QStringLiteral("',' or ')' expected"));
                return {};
            }
        }
    }

    // Hex digits between angle brackets, with white space allowed anywhere: "<0f a1>" gives the
    // two bytes 0F and A1. Comments are not recognised inside.
    QVariant parseData()
    {
        ++m_pos; // '<'
        QByteArray hex;
        while (!atEnd() && m_text.at(m_pos) != QLatin1Char('>')) {
            const QChar c = m_text.at(m_pos++);
            if (c.isSpace()) continue;
            // isxdigit is defined only for unsigned char values and EOF, so characters beyond
            // ASCII are passed as 0, which is no digit.
            if (!isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0)) {
                setError(QStringLiteral("bad character in data"));
                return {};
            }
            hex.append(char(c.unicode()));
        }
        if (atEnd()) {
            setError(QStringLiteral("missing '>' after data"));
            return {};
        }
        ++m_pos;
        // Two digits make a byte, so "<abc>" is refused instead of guessing where the missing
        // digit belongs.
        if (hex.size() % 2 != 0) {
            setError(QStringLiteral("odd number of hex digits in data"));
            return {};
        }
        return QByteArray::fromHex(hex);
    }

    static int hexValue(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'a' && u <= 'f') return u - 'a' + 10;
        if (u >= 'A' && u <= 'F') return u - 'A' + 10;
        return -1;
    }

    // Reads up to the same quote that opened the text; the other kind of quote and line breaks
    // inside are ordinary characters.
    QVariant parseQuoted()
    {
        const QChar quote = m_text.at(m_pos++);
        QString out;
        for (;;) {
            if (atEnd()) {
                setError(QStringLiteral("unterminated text"));
                return {};
            }
            const QChar c = m_text.at(m_pos++);
            if (c == quote) return out;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (atEnd()) {
                setError(QStringLiteral("unterminated escape"));
                return {};
            }
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'a': out += QChar(7); break;
            case 'b': out += QChar(8); break;
            case 'f': out += QChar(12); break;
            case 'n': out += QChar(10); break;
            case 'r': out += QChar(13); break;
            case 't': out += QChar(9); break;
            case 'v': out += QChar(11); break;
            case 'U':
            case 'u': {
                int value = 0;
                int digits = 0;
                // Takes one to four hex digits and stops at the first other character: "\U41g"
                // gives "A" and then "g". An escape makes one UTF-16 unit, so a character beyond
                // the basic plane takes two escapes, one for each surrogate.
                while (digits < 4 && !atEnd() && hexValue(m_text.at(m_pos)) >= 0) {
                    value = value * 16 + hexValue(m_text.at(m_pos++));
                    ++digits;
                }
                if (digits == 0) {
                    setError(QStringLiteral("bad \\U escape"));
                    return {};
                }
                out += QChar(char16_t(value));
                break;
            }
            default:
                if (e.unicode() >= '0' && e.unicode() <= '7') {
                    int value = e.unicode() - '0';
                    int digits = 1;
                    // One to three octal digits: \101 is 1*64 + 0*8 + 1 = 65. Three digits can
                    // reach 511, so the mask keeps the low eight bits.
                    while (digits < 3 && !atEnd() && m_text.at(m_pos).unicode() >= '0' && m_text.at(m_pos).unicode() <= '7') {
                        value = value * 8 + (m_text.at(m_pos++).unicode() - '0');
                        ++digits;
                    }
                    out += QChar(char16_t(value & 0xFF));
                } else {
                    out += e; // \" \\ \' and any other character stand for themselves
                }
            }
        }
    }

    // A reference, not a copy: the text must outlive the parser.
    const QString &m_text;
    qsizetype m_pos = 0;
    bool m_failed = false;
    QString m_error;
};

// Guesses UTF-16 without a byte-order mark from where the zero bytes lie: mostly Latin text has
// them in the high half of its units, at odd offsets when little-endian and at even ones when
// big-endian.
bool looksLikeUtf16(const QByteArray &data, bool *bigEndian)
{
    if (data.size() < 4 || data.size() % 2 != 0) return false;
    qsizetype evenZeros = 0, oddZeros = 0;
    const qsizetype n = qMin<qsizetype>(data.size(), 512);
    for (qsizetype i = 0; i < n; i += 2) {
        if (data.at(i) == 0) ++evenZeros;
        if (data.at(i + 1) == 0) ++oddZeros;
    }
    const qsizetype pairs = n / 2;
    // At least 80% zeros on one side and under 10% on the other. With 256 pairs that is 205 or
    // more against 25 or fewer; "ab" as 61 00 62 00 has 2 of 2 against 0 and is little-endian.
    if (oddZeros * 10 >= pairs * 8 && evenZeros * 10 < pairs) { *bigEndian = false; return true; }
    if (evenZeros * 10 >= pairs * 8 && oddZeros * 10 < pairs) { *bigEndian = true; return true; }
    return false;
}

QString decodeWith(QStringConverter::Encoding encoding, const QByteArray &data, bool *ok)
{
    // Stateless, because the data is complete: a sequence cut off at the end counts as an error
    // instead of waiting for more input.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (ok) *ok = !decoder.hasError();
    return text;
}

QString trimmedStart(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i).isSpace() || text.at(i) == QChar(0xFEFF))) ++i;
    // Sixteen characters are enough for the prefixes the caller compares, and spare a copy of the
    // whole text.
    return text.mid(i, 16);
}

} // namespace

QVariant oldStylePlistFromText(const QString &text, QString *error)
{
    OldStyleParser parser(text);
    return parser.parseDocument(error);
}

QString decodePropertyListText(const QByteArray &data)
{
    if (data.startsWith("\xEF\xBB\xBF")) return decodeWith(QStringConverter::Utf8, data.mid(3), nullptr);
    // The UTF-32 little-endian mark begins with the UTF-16 one, FF FE, so it has to be tested
    // first. The explicit length keeps the zero bytes in the mark.
    if (data.startsWith(QByteArray("\xFF\xFE\x00\x00", 4))) return decodeWith(QStringConverter::Utf32LE, data.mid(4), nullptr);
    if (data.startsWith(QByteArray("\x00\x00\xFE\xFF", 4))) return decodeWith(QStringConverter::Utf32BE, data.mid(4), nullptr);
    if (data.startsWith("\xFF\xFE")) return decodeWith(QStringConverter::Utf16LE, data.mid(2), nullptr);
    if (data.startsWith("\xFE\xFF")) return decodeWith(QStringConverter::Utf16BE, data.mid(2), nullptr);
    bool bigEndian = false;
    if (looksLikeUtf16(data, &bigEndian))
        return decodeWith(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE, data, nullptr);
    bool ok = false;
    const QString utf8 = decodeWith(QStringConverter::Utf8, data, &ok);
    if (ok) return utf8;
    // Latin-1 comes last because it accepts any bytes and would hide a better match: 63 61 66 E9
    // is not valid UTF-8 and becomes "café".
    return QString::fromLatin1(data);
}

QByteArray propertyListTextAsUtf8(const QByteArray &data)
{
    QString text = decodePropertyListText(data);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    if (text.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1String("?>"));
        if (end > 0) {
            static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"'][^\"']*[\"']"));
            QString declaration = text.left(end);
            // The text leaves here as UTF-8, so a declaration still naming, say, UTF-16 would
            // mislead the XML reader. Only the part before "?>" is changed; the same words further
            // down are content.
            declaration.replace(encoding, QStringLiteral("encoding=\"UTF-8\""));
            text = declaration + text.mid(end);
        }
    }
    return text.toUtf8();
}

QVariant plistFromDataAnyFormat(const QByteArray &input, QString *error)
{
    if (input.isEmpty()) {
        if (error) *error = QStringLiteral("empty data");
        return {};
    }
    // Text in another encoding than UTF-8 (a byte-order mark, UTF-16, Latin-1) is
    // read as UTF-8 after decoding, so that no character is lost.
    const bool binary = input.startsWith("bplist");
    const bool transcode = !binary
                           && (input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF") || input.startsWith("\xEF\xBB\xBF")
                               || !QByteArrayView(input).isValidUtf8());
    const QByteArray data = transcode ? propertyListTextAsUtf8(input) : input;
    QString xmlError;
    QVariant v = plistFromData(data, &xmlError);
    if (v.isValid()) return v;
    // Binary data has no text reading to fall back on, so the reader's own error stands.
    if (binary) {
        if (error) *error = xmlError;
        return {};
    }
    const QString text = QString::fromUtf8(data);
    const QString head = trimmedStart(text);
    // Text that starts like XML keeps the XML error. The old-style parser would take "<" for the
    // start of data and complain of a bad character instead.
    if (head.startsWith(QLatin1String("<?xml")) || head.startsWith(QLatin1String("<!DOCTYPE"))
        || head.startsWith(QLatin1String("<plist"))) {
        if (error) *error = xmlError;
        return {};
    }
    return oldStylePlistFromText(text, error);
}

std::optional<QByteArray> plistFileBytes(const QString &path, QString *error)
{
    // Plain system calls: bundles are read by the thousand during a scan.
    const int fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat st;
    QByteArray data;
    // Only regular files under 1 GiB (1073741824 bytes) are accepted, as the whole size is
    // allocated at once below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (qint64(1) << 30);
    if (ok) {
        data.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        // read may return fewer bytes than asked for, and a signal may interrupt it before any
        // arrive; both continue from the bytes already held.
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        // The file may have shrunk since fstat; the part of the buffer that was not filled is cut
        // off.
        data.truncate(done);
    }
    ::close(fd);
    if (!ok) {
        if (error) *error = QStringLiteral("not a readable file");
        return std::nullopt;
    }
    return data;
}

QVariant plistFromFileAnyFormat(const QString &path, QString *error)
{
    const std::optional<QByteArray> data = plistFileBytes(path, error);
    // An empty file is read successfully here and is then refused as "empty data" by the parsing
    // step.
    return data ? plistFromDataAnyFormat(*data, error) : QVariant();
}

} // namespace Platform
