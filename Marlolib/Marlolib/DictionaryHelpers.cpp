/*
 * Collects independent helpers around dictionaries, settings and low-level reads. Most are
 * stateless: they copy a map, change the copy and return it, or recurse through nested values to
 * build a text. State is kept in three function-level statics: the mutex-guarded table of values
 * attached to objects, the language code table and the cached two-letter language list. Settings
 * of other applications come from their property list files, except that the program's own domain
 * is answered by userDefaults.
 */
#include "Marlolib/Marlolib/DictionaryHelpers.h"

#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Description.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>

#include <cstring>

namespace marlo {

// The copy shares its data with the original until the first change, which detaches it, so the
// caller's map stays as it was.
QVariantMap dictionaryBySettingValue(const QVariantMap &dictionary, const QVariant &value, const QString &key)
{
    QVariantMap out = dictionary;
    if (value.isValid()) out.insert(key, value);
    else out.remove(key);
    return out;
}

QVariantMap dictionaryByRemovingKey(const QVariantMap &dictionary, const QString &key)
{
    QVariantMap out = dictionary;
    out.remove(key);
    return out;
}

QVariantMap dictionaryByRemovingKeys(const QVariantMap &dictionary, const QStringList &keys)
{
    QVariantMap out = dictionary;
    for (const QString &k : keys) out.remove(k);
    return out;
}

QVariantMap dictionaryByReplacingNSNullWithEmptyStrings(const QVariantMap &dictionary)
{
    QVariantMap out = dictionary;
    // Only real null values match; an invalid QVariant has another type and stays, as do nulls
    // inside nested lists or maps.
    for (auto it = out.begin(); it != out.end(); ++it)
        if (it.value().typeId() == QMetaType::Nullptr) it.value() = QStringLiteral("");
    return out;
}

// A key counts by its value, not its presence: one that holds an invalid QVariant is treated as
// missing, while a JSON null is valid and counts. containsAll uses the same test.
bool containsAny(const QVariantMap &dictionary, const QStringList &keys)
{
    for (const QString &k : keys)
        if (dictionary.value(k).isValid()) return true;
    return false;
}

bool containsAll(const QVariantMap &dictionary, const QStringList &keys)
{
    for (const QString &k : keys)
        if (!dictionary.value(k).isValid()) return false;
    return true;
}

void addObjectToMutableArrayAtKey(QVariantMap &dictionary, const QVariant &object, const QString &key)
{
    // toList gives a copy, so the longer list has to be inserted again. A value that cannot
    // convert to a list, such as a number, is replaced by the new list.
    QVariantList list = dictionary.value(key).toList();
    list.append(object);
    dictionary.insert(key, list);
}

void addEntriesFromDictionaryWithoutOverwritingWithEmptyStrings(QVariantMap &dictionary, const QVariantMap &other)
{
    for (auto it = other.constBegin(); it != other.constEnd(); ++it) {
        const bool emptyText = it.value().typeId() == QMetaType::QString && it.value().toString().isEmpty();
        // An empty text is skipped only where the key exists: {a: "x"} with {a: "", b: ""} added
        // gives a = "x" and b = "".
        if (emptyText && dictionary.contains(it.key())) continue;
        dictionary.insert(it.key(), it.value());
    }
}

// Chooses the notation by the stored type. Lists and maps go to their own overloads, which makes
// the walk recursive for nested values.
QString literalString(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return literalString(value.toString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return literalString(value.toList());
    case QMetaType::QVariantMap: return literalString(value.toMap());
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return QStringLiteral("@(%1)").arg(Platform::describe(value));
    default:
        return QStringLiteral("-unsupportedLiteralObject: %1-").arg(Platform::describe(value));
    }
}

QString literalString(const QVariantMap &dictionary)
{
    QString out = QStringLiteral("@{");
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it)
        out += literalString(it.key()) + QStringLiteral(" : ") + literalString(it.value()) + QStringLiteral(", ");
    // Takes off the separator after the last entry. For an empty map there is none, and the chop
    // would eat the opening "@{".
    if (!dictionary.isEmpty()) out.chop(2);
    out += QLatin1Char('}');
    return out;
}

QString stringValue(const QVariant &value) { return Platform::describe(value); }

// ---- associated values

namespace {
// Values by object address, then by key address. The pointers serve only as hash keys and are not
// dereferenced through the table; the mutex must be held for each access to values.
struct Associations {
    QMutex mutex;
    QHash<const QObject *, QHash<const void *, QVariant>> values;
};

Associations &associations()
{
    static Associations a;
    return a;
}

// The address of this array is the key used by the short overloads; its text is not compared.
const char kAssociatedValueKey[] = "OmbriskAssociatedValue";
} // namespace

void setAssociatedValue(QObject *object, const void *key, const QVariant &value)
{
    if (!object) return;
    Associations &a = associations();
    bool first = false;
    {
        QMutexLocker lock(&a.mutex);
        if (!value.isValid()) {
            auto it = a.values.find(object);
            // The object's inner table stays even when it becomes empty. That keeps `first` false
            // on a later set, so the destroyed handler is not connected a second time.
            if (it != a.values.end()) it->remove(key);
            return;
        }
        first = !a.values.contains(object);
        a.values[object].insert(key, value);
    }
    // Connected once per object and after the lock is released. The handler drops the whole entry,
    // since a later object could be allocated at the same address and would otherwise inherit
    // these values.
    if (first) {
        QObject::connect(object, &QObject::destroyed, [object] {
            Associations &all = associations();
            QMutexLocker lock(&all.mutex);
            all.values.remove(object);
        });
    }
}

// Looks up with constFind so that asking about an unknown object does not create an entry. The
// answer is a copy made under the lock.
QVariant associatedValueForKey(const QObject *object, const void *key)
{
    if (!object) return {};
    Associations &a = associations();
    QMutexLocker lock(&a.mutex);
    const auto it = a.values.constFind(object);
    return it == a.values.constEnd() ? QVariant() : it->value(key);
}

void setAssociatedValue(QObject *object, const QVariant &value) { setAssociatedValue(object, kAssociatedValueKey, value); }
QVariant associatedValue(const QObject *object) { return associatedValueForKey(object, kAssociatedValueKey); }

// ---- character sets

QString stringRepresentation(const Platform::CharacterSet &set)
{
    QString out = QStringLiteral("");
    for (char32_t u = 0; u <= 0xFFFE; ++u)
        if (set.contains(QChar(char16_t(u)))) out.append(QChar(char16_t(u)));
    return out;
}

QString stringRepresentationLong(const Platform::CharacterSet &set)
{
    QString out = QStringLiteral("");
    // The number is filled in before the character, so a member that is itself "%" cannot be taken
    // for a place marker.
    for (char32_t u = 1; u <= 0xFFFE; ++u)
        if (set.contains(QChar(char16_t(u))))
            out += QStringLiteral("unichar %1: %2\n").arg(int(u)).arg(QChar(char16_t(u)));
    return out;
}

// ---- languages

namespace {
const QHash<QString, QString> &languageTable()
{
    static const QHash<QString, QString> table = [] {
        // A flat list of alternating two-letter and three-letter codes, split at blanks. Both
        // halves of a pair must be added or removed together, or every later pair shifts.
        static const char *const pairs =
            "aa aar ab abk ae ave af afr ak aka am amh an arg ar ara as asm av ava ay aym az aze ba bak be bel "
            "bg bul bh bih bi bis bm bam bn ben bo tib br bre bs bos ca cat ce che ch cha co cos cr cre cs cze "
            "cu chu cv chv cy wel da dan de ger dv div dz dzo ee ewe el gre en eng eo epo es spa et est eu baq "
            "fa per ff ful fi fin fj fij fo fao fr fre fy fry ga gle gd gla gl glg gn grn gu guj gv glv ha hau "
            "he heb hi hin ho hmo hr hrv ht hat hu hun hy arm hz her ia ina id ind ie ile ig ibo ii iii ik ipk "
            "io ido is ice it ita iu iku ja jpn jv jav ka geo kg kon ki kik kj kua kk kaz kl kal km khm kn kan "
            "ko kor kr kau ks kas ku kur kv kom kw cor ky kir la lat lb ltz lg lug li lim ln lin lo lao lt lit "
            "lu lub lv lav mg mlg mh mah mi mao mk mac ml mal mn mon mr mar ms may mt mlt my bur na nau nb nob "
            "nd nde ne nep ng ndo nl dut nn nno no nor nr nbl nv nav ny nya oc oci oj oji om orm or ori os oss "
            "pa pan pi pli pl pol ps pus pt por qu que rm roh rn run ro rum ru rus rw kin sa san sc srd sd snd "
            "se sme sg sag si sin sk slo sl slv sm smo sn sna so som sq alb sr srp ss ssw st sot su sun sv swe "
            "sw swa ta tam te tel tg tgk th tha ti tir tk tuk tl tgl tn tsn to ton tr tur ts tso tt tat tw twi "
            "ty tah ug uig uk ukr ur urd uz uzb ve ven vi vie vo vol wa wln wo wol xh xho yi yid yo yor za zha "
            "zh chi zu zul";
        const QStringList items = QString::fromLatin1(pairs).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QHash<QString, QString> t;
        for (qsizetype i = 0; i + 1 < items.size(); i += 2) t.insert(items.at(i), items.at(i + 1));
        return t;
    }();
    return table;
}

// Cuts at the first separator and lowers the case: "zh-Hant-TW" gives "zh", "en_US.UTF-8" gives
// "en".
QString languageCodeOf(const QString &identifier)
{
    QString code = identifier;
    const qsizetype cut = code.indexOf(QRegularExpression(QStringLiteral("[-_@.]")));
    if (cut >= 0) code.truncate(cut);
    return code.toLower();
}

QStringList systemPreferredLanguages() { return Platform::SystemFacts::preferredLanguages(); }
} // namespace

QString threeLetterLanguageCode(const QString &twoLetterCode) { return languageTable().value(twoLetterCode); }

// The static list is filled on the first call, so a later change of the preferred languages is not
// seen here, whereas preferredLanguages3Letter asks the system at each call.
QStringList preferredLanguages2Letter()
{
    static const QStringList languages = [] {
        QStringList out;
        for (const QString &id : systemPreferredLanguages()) out.append(languageCodeOf(id));
        return out;
    }();
    return languages;
}

// Gives one entry per identifier, in the same order. "en-US" is not in the table, but its reduced
// form "en" gives "eng"; "haw-US" has no match either way and is passed on whole.
QStringList preferredLanguages3LetterFor(const QStringList &languageIdentifiers)
{
    QStringList out;
    for (const QString &id : languageIdentifiers) {
        QString code = threeLetterLanguageCode(id);
        if (code.isNull()) code = threeLetterLanguageCode(languageCodeOf(id));
        out.append(code.isNull() ? id : code);
    }
    return out;
}

QStringList preferredLanguages3Letter() { return preferredLanguages3LetterFor(systemPreferredLanguages()); }

// ---- other applications' settings

namespace {
// The program's own domain is answered by the running store; another domain has its file read
// again at each call. A file that does not hold a dictionary gives an invalid value.
QVariant foreignValue(const QString &key, const QString &bundleIdentifier)
{
    if (key.isEmpty()) return {};
    if (userDefaults && bundleIdentifier == userDefaults->domain()) return userDefaults->userObjectForKey(key);
    const QString file = Platform::UserDefaults::defaultPathForDomain(bundleIdentifier);
    const QVariant plist = Platform::plistFromFile(file);
    if (plist.typeId() != QMetaType::QVariantMap) return {};
    return plist.toMap().value(key);
}

// An empty name passes this test, so both callers deal with that case first.
bool isValidDomainName(const QString &bundleIdentifier)
{
    // The identifier names a file in the preferences folder: no folder separators.
    return !bundleIdentifier.contains(QLatin1Char('/')) && bundleIdentifier != QLatin1String(".")
        && bundleIdentifier != QLatin1String("..");
}
} // namespace

QString stringForKeyOfForeignApp(const QString &key, const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty()) {
        xq_log_level(3, QStringLiteral("Error: stringForKey:ofForeignApp: called with nil bundleID"));
        return {};
    }
    if (!isValidDomainName(bundleIdentifier)) return {};
    const QVariant v = foreignValue(key, bundleIdentifier);
    // A number or flag is not converted to text; it gives a null string.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QVariant objectForKeyOfForeignApp(const QString &key, const QString &bundleIdentifier)
{
    if (bundleIdentifier.isEmpty()) {
        xq_log_level(3, QStringLiteral("Error: objectForKey:ofForeignApp: called with nil bundleID"));
        return {};
    }
    if (!isValidDomainName(bundleIdentifier)) return {};
    return foreignValue(key, bundleIdentifier);
}

// ---- files and processes

namespace {
quint32 readFourBytes(QIODevice &device)
{
    // Zeroed first because a read may deliver fewer than four bytes: 01 02 alone gives 0x0201, or
    // 513. At the end of the data the result is 0, which a caller cannot tell from a stored 0.
    unsigned char bytes[4] = {0, 0, 0, 0};
    device.read(reinterpret_cast<char *>(bytes), 4);
    return quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16) | (quint32(bytes[3]) << 24);
}
} // namespace

qint32 readInt(QIODevice &device) { return qint32(readFourBytes(device)); }

float readFloat(QIODevice &device)
{
    const quint32 bits = readFourBytes(device);
    float f;
    // Copies the bit pattern without converting the number: the bytes 00 00 80 3F form 0x3F800000,
    // which is 1.0f.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool waitUntilExitWithTimeout(QProcess &process, double seconds)
{
    // The clock starts before the wait for start-up, so a slow start uses up part of the time
    // allowed. 0 seconds has expired at once.
    const QDeadlineTimer deadline(qint64(seconds * 1000.0));
    if (process.state() == QProcess::Starting) process.waitForStarted();
    // A process that failed to start or has already ended counts as not stopped.
    if (process.state() != QProcess::Running) return false;
    bool stopped = false;
    for (;;) {
        // The deadline is looked at once per round of up to 50 ms, so a limit of 0.12 s leads to
        // the first request at about 0.15 s. A child that ends before that check gives false.
        if (deadline.hasExpired()) {
            process.terminate();
            stopped = true;
        }
        // waitForFinished also returns false when the process is no longer running, so the state
        // test is needed to leave the loop.
        if (process.waitForFinished(50) || process.state() == QProcess::NotRunning) break;
    }
    return stopped;
}

} // namespace marlo
