#include "Sources/CaskHelper.h"
#include "Sources/CaskVersionModifiers.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace marlo;

namespace {

const QString kToken = QStringLiteral("1.2.3,456");

// The expansion, or "<failure>" when it throws, or "<null>" for nothing.
QString expand(const QString &text, const QString &version = kToken)
{
    try {
        const QString out = CaskHelper::_replaceVersionInString(text, version);
        return out.isNull() ? QStringLiteral("<null>") : out;
    } catch (const VersionTemplateFailure &) {
        return QStringLiteral("<failure>");
    }
}

} // namespace

TEST(CaskVersionTemplates, EveryModifierOnTheSameToken)
{
    struct Case {
        const char *stanza;
        const char *expected;
    };
    const Case cases[] = {
        {"#{version}", "1.2.3,456"},
        {"#{version.foo}", "1.2.3,456"},   // an unknown segment adds nothing
        {"#{version.before_comma}", "1.2.3"},
        {"#{version.after_comma}", "456"},
        {"#{version.before_comma.major_minor}", "1.2"},
        {"#{version.major}", "1"},
        {"#{version.minor}", "2"},
        {"#{version.patch}", "3"},   // the field is cut before the ","
        {"#{version.minor_patch}", "2.3"},
        {"#{version.major_minor_patch}", "1.2.3"},
        {"#{version.csv.first}", "1.2.3"},
        {"#{version.csv.last}", "456"},
        {"#{version.csv[-1]}", "456"},
        {"#{version.csv[1]}", "456"},
        {"#{version.csv[2]}", "<failure>"},   // outside the list
        {"#{version.csv[-3]}", "<failure>"},
        {"#{version.split('.')[0]}", "1"},
        {"#{version.split('.').last}", "3,456"},
        {"#{version.split(',').first}", "1.2.3"},
        {"#{version.split}", "1.2.3,456"},   // ".split" without "(" is no modifier
        {"#{version.split.first}", "#{version.split.first}"},   // starts with a list: unexpanded
        {"#{version.chars[2]}", "2"},
        {"#{version.dots_to_underscores}", "1_2_3,456"},
        {"#{version.dots_to_hyphens}", "1-2-3,456"},
        {"#{version.dots_to_hyphens.no_hyphens}", "123,456"},
        {"#{version.dots_to_hyphens.hyphens_to_dots}", "1.2.3,456"},
        {"#{version.no_dots.before_comma}", "123"},
        {"#{version.csv}", "#{version.csv}"},       // type error: stays unexpanded
        {"#{version.first}", "#{version.first}"},   // type error: stays unexpanded
        {"#{version.csv.csv.first}", "#{version.csv.csv.first}"},
        {"#{version.sub(/\\d+$/, 'x')}", "1.2.3,x"},
        {"#{version.sub(%r{^(\\d+)\\.(\\d+)}, '\\2-\\1')}", "2-1.3,456"},
        {"#{version.sub(/[/, 'x')}", "#{version.sub(/[/, 'x')}"},   // no valid pattern: no result
        {"#{version.sub(/\\d/)}", "<failure>"},   // one argument
        {"#{version.delete('0-9')}", "..,"},
        {"#{version.delete('.,')}", "123456"},
        {"#{version.delete('.', ',')}", "1.2.3,456"},   // two arguments delete nothing
        {"#{version.tr('.', '')}", "123,456"},
        {"#{version.tr('.')}", "<failure>"},
        {"#{version.tr('2.3', 'x')}", "1.x,456"},   // the whole text, not each character
        {"#{version.chomp(',456')}", "1.2.3"},
        {"#{version.chomp('x')}", "1.2.3,456"},
        {"#{version.chomp}", "1.2.3,456"},
        {"#{version.downcase}", "1.2.3,456"},
        {"#{version.after_colon}", ""},
        {"#{version.before_colon}", "1.2.3,456"},
        {"App-#{version.major}.dmg and #{version.major}", "App-1.dmg and 1"},   // both copies replaced
        {"a #{version.major} b #{version.tr(')', '')} c #{version.minor}", "a 1 b #{version.tr(')', '')} c #{version.minor}"},
        {"#{version.major", "#{version.major"},   // never closed
        {"no template", "no template"},
        {"", ""},
    };
    for (const Case &c : cases) {
        TestSupport::LogCapture log;   // keeps the expected error lines out of the output
        EXPECT_EQ(expand(QString::fromUtf8(c.stanza)), QString::fromUtf8(c.expected)) << c.stanza;
    }
}

TEST(CaskVersionTemplates, OtherTokens)
{
    EXPECT_EQ(expand(QStringLiteral("#{version.minor}"), QStringLiteral("7")), QStringLiteral(""));   // an empty result is a result
    EXPECT_EQ(expand(QStringLiteral("#{version.major_minor}"), QStringLiteral("7")), QStringLiteral(""));
    EXPECT_EQ(expand(QStringLiteral("#{version.after_colon}"), QStringLiteral("2.0:abc")), QStringLiteral("abc"));
    EXPECT_EQ(expand(QStringLiteral("#{version.downcase}"), QStringLiteral("1.0RC")), QStringLiteral("1.0rc"));
    EXPECT_EQ(expand(QStringLiteral("#{version.major}"), QStringLiteral(" 10 , 2.x")), QStringLiteral("10"));
    // A pattern that would backtrack for ages gives no result: the template stays.
    {
        TestSupport::LogCapture log;
        const QString slow = QStringLiteral("#{version.sub(/^(\\d+)+$/, 'x')}");
        EXPECT_EQ(expand(slow, QString(40, QLatin1Char('1')) + QLatin1Char('!')), slow);
    }
    // A missing token: nothing for a stanza with a template, the stanza otherwise.
    EXPECT_EQ(expand(QStringLiteral("#{version}"), QString()), QStringLiteral("<null>"));
    EXPECT_EQ(expand(QStringLiteral("plain"), QString()), QStringLiteral("plain"));
    EXPECT_EQ(expand(QString(), kToken), QStringLiteral("<null>"));
    // The template's result is not expanded again.
    EXPECT_EQ(expand(QStringLiteral("#{version} #{version.major}"), QStringLiteral("#{version.major}")),
              QStringLiteral("#{version.major} #{version"));
}

TEST(CaskVersionTemplates, ParseErrorsAreLogged)
{
    TestSupport::LogCapture log;
    EXPECT_EQ(expand(QStringLiteral("#{version.tr(')', '')}")), QStringLiteral("#{version.tr(')', '')}"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: CaskHelper->replaceVersionInString: Parsing error. Bad input!")));
    EXPECT_EQ(expand(QStringLiteral("#{version.first}")), QStringLiteral("#{version.first}"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: CaskHelper->applyModifiers: he first modifier must take a string!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: CaskHelperV1 failed to apply modifiers: 1.2.3,456  (FirstModifier)  #{version.first}")));
}

TEST(CaskVersionTemplates, Arguments)
{
    struct Case {
        const char *segment;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {".split('.')", QStringList{"."}},
        {".tr(\".\", '')", QStringList{".", ""}},
        {".sub(%r{^(\\d+),x}, '\\1')", QStringList{"%r{^(\\d+),x}", "\\1"}},
        {".f(a, , b)", QStringList{"a", "", "b"}},   // empty arguments are kept
        {".f(',', ')')", QStringList{",", ")"}},       // quotes hide separators
        {".f()", QStringList{}},
        {".chomp", QStringList{}},
        {".f('a)", std::nullopt},    // an open quote
        {".f((a)", std::nullopt},    // an open bracket
        {".f(a))", std::nullopt},    // a closing bracket too many
    };
    TestSupport::LogCapture log;
    for (const Case &c : cases) EXPECT_EQ(parseArguments(QString::fromUtf8(c.segment)), c.expected) << c.segment;
    EXPECT_EQ(trimQuotations(QStringLiteral("\"'x'\"")), QStringLiteral("x"));
    EXPECT_EQ(trimQuotations(QStringLiteral("'\"x\"'")), QStringLiteral("\"x\""));
}

TEST(CaskVersionTemplates, ModifierParsing)
{
    const auto sub = SubModifier::parse(QStringLiteral(".sub(%r{^(\\d+)}, '\\1-\\10')"));
    EXPECT_EQ(sub->regex, QStringLiteral("^(\\d+)"));
    EXPECT_EQ(sub->substitute, QStringLiteral("$1-$10"));
    EXPECT_EQ(DeleteModifier::parse(QStringLiteral(".delete('a - c')"))->candidates, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(AtIndexModifier::parse(QStringLiteral("[-2]"))->index, -2);
    EXPECT_EQ(AtIndexModifier::parse(QStringLiteral("[x]"))->index, 0);
    // Prefixes are tested in their order: the longer names first.
    EXPECT_EQ(versionModifierForSegment(QStringLiteral(".major_minor_patch"))->name(), QStringLiteral("MajorMinorPatchModifier"));
    EXPECT_EQ(versionModifierForSegment(QStringLiteral(".major_minor"))->name(), QStringLiteral("MajorMinorModifier"));
    EXPECT_EQ(versionModifierForSegment(QStringLiteral(".minor_patch"))->name(), QStringLiteral("MinorPatchModifier"));
    EXPECT_EQ(versionModifierForSegment(QStringLiteral(".csv"))->type(), kVersionModifierStringToArray);
    EXPECT_EQ(versionModifierForSegment(QStringLiteral(".last"))->type(), kVersionModifierArrayToString);
    EXPECT_EQ(versionModifierForSegment(QStringLiteral("foo")), nullptr);
    EXPECT_THROW(DeleteModifier::parse(QStringLiteral(".delete('-z')")), VersionTemplateFailure);
}

TEST(CaskVersionTemplates, EveryOccurrenceOfATemplateIsReplaced)
{
    struct Case {
        const char16_t *stanza;
        const char16_t *version;
        const char16_t *expected;
    };
    const Case cases[] = {
        // The same template again, and again after other ones.
        {u"#{version}-#{version.major}-#{version}/#{version.major}", u"1.2.3", u"1.2.3-1-1.2.3/1"},
        // A template that gives nothing stays as it is; the ones around it are expanded.
        {u"#{version[0]}#{version.minor}", u"1.2.3", u"#{version[0]}2"},
        // A template inside another one's argument.
        {u"#{version.sub(/x/, '#{version}')}", u"1.2.3", u"1.2.3"},
        {u"#{version.tr('.,', '_-')}#{version.sub(/x/, '#{version}')}#{versionx}}", u"1.2.3", u"1.2.31.2.31.2.3}"},
        // Private-use characters in the text or the version are kept.
        {u"\uF8E5#{version}\uF8E0", u"1.\uF8E3", u"\uF8E51.\uF8E3\uF8E0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(QString::fromUtf16(c.stanza), QString::fromUtf16(c.version)), QString::fromUtf16(c.expected))
            << QString::fromUtf16(c.stanza).toStdString();
}
