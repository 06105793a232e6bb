/*
 * Checks small helpers for dictionaries, associated values, language codes, settings of other
 * applications, binary reads and child processes. The dictionary, literal and language checks
 * mostly run over tables that pair an input with its expected result, while the rest set up an
 * object, a settings file, a buffer or a process first. The helpers that return a changed
 * dictionary must leave their argument alone; the accumulating ones change it in place. Several
 * cases settle what missing input gives, such as a null object, a null domain or a read past the
 * end.
 */
#include "Marlolib/Marlolib/DictionaryHelpers.h"

#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>

#include <functional>

using namespace marlo;


TEST(DictionaryHelpers, CopiesWithOneChange)
{
    // The value under "n" is a valid QVariant that holds a null pointer, so the key exists. That
    // sets it apart from the invalid QVariant below, which means "no value".
    const QVariantMap dict = {{"a", 1}, {"b", 2}, {"n", QVariant::fromValue(nullptr)}};
    // Setting an invalid QVariant removes the key from the copy, while the source dictionary keeps
    // it.
    const QVariantMap removed = dictionaryBySettingValue(dict, QVariant(), "a");
    EXPECT_FALSE(removed.contains("a"));
    EXPECT_TRUE(dict.contains("a"));
    EXPECT_EQ(dictionaryBySettingValue(dict, 5, "c").value("c"), QVariant(5));
    // QVariantMap returns its keys sorted, so these lists can be compared without regard to
    // insertion order. The unknown key "zz" in the next check is ignored.
    EXPECT_EQ(dictionaryByRemovingKey(dict, "b").keys(), (QStringList{"a", "n"}));
    EXPECT_EQ(dictionaryByRemovingKeys(dict, {"a", "b", "zz"}).keys(), (QStringList{"n"}));
    EXPECT_EQ(dictionaryByReplacingNSNullWithEmptyStrings(dict).value("n"), QVariant(QString("")));

    // An empty key list is the edge case: no key is found, so "any" is false, but none is missing
    // either, so "all" is true.
    struct Case { QStringList keys; bool any; bool all; };
    const std::vector<Case> cases = {
        {{}, false, true}, {{"a"}, true, true}, {{"a", "zz"}, true, false}, {{"zz"}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(containsAny(dict, c.keys), c.any) << c.keys.join(",").toStdString();
        EXPECT_EQ(containsAll(dict, c.keys), c.all) << c.keys.join(",").toStdString();
    }
}

TEST(DictionaryHelpers, Accumulation)
{
    QVariantMap dict;
    // The first call finds nothing under "k" and starts a list there; the second appends to it,
    // which gives x, y in call order.
    addObjectToMutableArrayAtKey(dict, "x", "k");
    addObjectToMutableArrayAtKey(dict, "y", "k");
    EXPECT_EQ(dict.value("k").toList(), (QVariantList{"x", "y"}));

    QVariantMap target = {{"a", "x"}};
    // An empty string only yields to a key that is already there: "a" keeps "x", but "b" is new
    // and is stored empty. The number 3 isn't an empty string and goes in as usual.
    addEntriesFromDictionaryWithoutOverwritingWithEmptyStrings(target, {{"a", ""}, {"b", ""}, {"c", 3}});
    EXPECT_EQ(target, (QVariantMap{{"a", "x"}, {"b", ""}, {"c", 3}}));
}

TEST(DictionaryHelpers, LiteralNotation)
{
    // Containers nest and list their entries in key order. A type without a literal form gives a
    // marker with its length and bytes in hex instead of failing; the letter x is byte 0x78.
    struct Case { QVariant value; QString literal; };
    const std::vector<Case> cases = {
        {QVariantMap(), "@{}"},
        {1, "@(1)"},
        {QVariantMap{{"k", "v"}}, "@{@\"k\" : @\"v\"}"},
        {QVariantMap{{"a", 1}, {"b", QVariantList{}}}, "@{@\"a\" : @(1), @\"b\" : @[]}"},
        {QByteArray("x"), "-unsupportedLiteralObject: {length = 1, bytes = 0x78}-"},
    };
    for (const Case &c : cases) EXPECT_EQ(literalString(c.value), c.literal);
}

TEST(DictionaryHelpers, AssociatedValuesEndWithTheObject)
{
    // The keys are told apart by address, not by content: both hold 0 and still name different
    // values. The call without a key uses a slot of its own, so "single" replaces neither.
    static const char keyA = 0, keyB = 0;
    auto *object = new QObject;
    setAssociatedValue(object, &keyA, "first");
    setAssociatedValue(object, &keyB, 2);
    setAssociatedValue(object, "single");
    EXPECT_EQ(associatedValueForKey(object, &keyA), QVariant("first"));
    EXPECT_EQ(associatedValueForKey(object, &keyB), QVariant(2));
    EXPECT_EQ(associatedValue(object), QVariant("single"));
    // An invalid QVariant clears the value under this key.
    setAssociatedValue(object, &keyA, QVariant());
    EXPECT_FALSE(associatedValueForKey(object, &keyA).isValid());
    // Only the address is kept here. Once the object is deleted its values must be gone, and the
    // lookup has to work from the address without touching the object.
    const QObject *gone = object;
    delete object;
    EXPECT_FALSE(associatedValueForKey(gone, &keyB).isValid());
    EXPECT_FALSE(associatedValue(nullptr).isValid());
    setAssociatedValue(nullptr, "ignored");
}

TEST(DictionaryHelpers, CharacterSetListings)
{
    const auto set = Platform::CharacterSet::fromCharacters("ca");
    // The characters come out in code point order (97, then 99), not in the order they were given.
    // The long form ends every line, the last included, with a newline.
    EXPECT_EQ(stringRepresentation(set), "ac");
    EXPECT_EQ(stringRepresentationLong(set), "unichar 97: a\nunichar 99: c\n");
}

TEST(DictionaryHelpers, LanguageCodes)
{
    // Region and script are dropped before the lookup, so "zh-Hans-CN" is looked up as "zh" and
    // gives "chi". A language without a three-letter code stays in the list whole, as "xx-YY"
    // does.
    EXPECT_EQ(preferredLanguages3LetterFor({"de-DE", "en", "xx-YY", "zh-Hans-CN", "nl"}),
              (QStringList{"ger", "eng", "xx-YY", "chi", "dut"}));
    struct Case { QString two; QString three; };
    for (const Case &c : std::vector<Case>{{"fr", "fre"}, {"cs", "cze"}, {"bo", "tib"}, {"ja", "jpn"}, {"zu", "zul"}, {"aa", "aar"}})
        EXPECT_EQ(threeLetterLanguageCode(c.two), c.three);
    // Asked about a single code, the lookup reports an unknown one with a null string; only the
    // list version above falls back to its input.
    EXPECT_TRUE(threeLetterLanguageCode("xx").isNull());
    const QStringList two = preferredLanguages2Letter();
    EXPECT_EQ(preferredLanguages2Letter(), two);
    for (const QString &code : two) EXPECT_FALSE(code.contains('-'));
}

// The user's ordered languages come from LANGUAGE, then the locale of messages,
// each language once.
TEST(DictionaryHelpers, PreferredLanguagesFromTheEnvironment)
{
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, and an empty variable is passed over.
    // Encoding and modifier are cut off, so "fr_CA.UTF-8@latin" gives "fr-CA". In the first row
    // LANG repeats de-DE, which therefore appears once. The C and POSIX locales name no language,
    // and English stands in when nothing else is left.
    struct Case {
        QString language, lcAll, lcMessages, lang;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"de_DE:en", "", "", "de_DE.UTF-8", {"de-DE", "en"}},
        {"", "", "", "fr_CA.UTF-8@latin", {"fr-CA"}},
        {"", "", "pt_BR.UTF-8", "en_US.UTF-8", {"pt-BR"}},
        {"", "nl_NL.UTF-8", "pt_BR.UTF-8", "en_US.UTF-8", {"nl-NL"}},
        {"sv:en_GB", "", "", "C.UTF-8", {"sv", "en-GB"}},
        {"", "", "", "POSIX", {"en"}},
        {"", "", "", "", {"en"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::SystemFacts::preferredLanguagesFromEnvironment(c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
            << c.language.toStdString() << " / " << c.lang.toStdString();

    // The probe runs as a separate program, so the variables set here reach it from its start and
    // leave the test's own environment alone.
    const auto r = TestSupport::runProgram(TestSupport::probePath(QStringLiteral("marlolib_probe")), {QStringLiteral("languages")},
                                           {QStringLiteral("LANGUAGE=de_DE:en"), QStringLiteral("LANG=de_DE.UTF-8"),
                                            QStringLiteral("LC_ALL"), QStringLiteral("LC_MESSAGES")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray("de,en\nger,eng\n"));
}

TEST(DictionaryHelpers, ForeignApplicationSettings)
{
    const QString domain = "com.example.velkora-foreign";
    const QString file = Platform::UserDefaults::defaultPathForDomain(domain);
    // The folder may not exist yet, and the settings file must be in place before the first
    // lookup.
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(Platform::plistToFile(QVariantMap{{"AppVersion", "2.1"}, {"Count", qint64(3)}}, file,
                                      Platform::PlistFormat::Binary));
    EXPECT_EQ(stringForKeyOfForeignApp("AppVersion", domain), "2.1");
    // The string lookup doesn't convert: a number stored under the key reads as a null string,
    // while the object lookup returns it as it is.
    EXPECT_TRUE(stringForKeyOfForeignApp("Count", domain).isNull());
    EXPECT_EQ(objectForKeyOfForeignApp("Count", domain), QVariant(qint64(3)));
    EXPECT_FALSE(objectForKeyOfForeignApp("Missing", domain).isValid());
    EXPECT_FALSE(objectForKeyOfForeignApp("AppVersion", "com.example.none").isValid());
    EXPECT_TRUE(stringForKeyOfForeignApp("AppVersion", "../x").isNull());

    // A null domain is reported in the log as well as answered with no value; each of the two
    // functions names itself in its message.
    QString log = TestSupport::capturedOutput([] { EXPECT_TRUE(stringForKeyOfForeignApp("AppVersion", QString()).isNull()); });
    EXPECT_TRUE(log.contains("Error: stringForKey:ofForeignApp: called with nil bundleID")) << log.toStdString();
    log = TestSupport::capturedOutput([] { EXPECT_FALSE(objectForKeyOfForeignApp("AppVersion", QString()).isValid()); });
    EXPECT_TRUE(log.contains("Error: objectForKey:ofForeignApp: called with nil bundleID")) << log.toStdString();
}

TEST(DictionaryHelpers, FixedWidthReads)
{
    // The first four bytes are little-endian: 78 56 34 12 reads as 0x12345678. Then come four
    // bytes of a float and a single ff, so the last read finds one byte of four.
    QByteArray bytes = QByteArray::fromHex("78563412");
    const float one = 1.0f;
    bytes.append(reinterpret_cast<const char *>(&one), 4);
    bytes.append(QByteArray::fromHex("ff"));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(readInt(buffer), 0x12345678);
    EXPECT_EQ(readFloat(buffer), 1.0f);
    EXPECT_EQ(readInt(buffer), 0xff);   // short read: missing bytes are zero
}

TEST(DictionaryHelpers, BoundedWaitForAChildProcess)
{
    QProcess quick;
    quick.start("/bin/sleep", {"0.1"});
    ASSERT_TRUE(quick.waitForStarted());
    // The result tells whether the time ran out, not whether the process ended: false means it
    // exited by itself within the limit.
    EXPECT_FALSE(waitUntilExitWithTimeout(quick, 5));

    QProcess slow;
    slow.start("/bin/sleep", {"60"});
    ASSERT_TRUE(slow.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waitUntilExitWithTimeout(slow, 1));
    EXPECT_EQ(slow.state(), QProcess::NotRunning);
    // The process would sleep for 60 seconds, so staying under 30 shows that the wait stopped it
    // and didn't sit it out.
    EXPECT_LT(timer.elapsed(), 30000);

    // A process that was never started has nothing to wait for and doesn't count as timed out.
    QProcess never;
    EXPECT_FALSE(waitUntilExitWithTimeout(never, 1));
}
