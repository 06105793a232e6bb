// Styled explanatory texts: the link and red parts, the words styled by their
// occurrence, and the fonts fitted to long translations.
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/Blocks/TextViewHelper.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Builds styled texts with TextViewHelper and checks where their italics, links and colours begin
// and end and which font the rest carries. The italic test compares lists of ranges made by
// styledParts; the link and colour tests ask linkAt or formatAt at chosen positions. A failed
// check inside the helper does not stop a test: the hook set in SetUp collects its message in
// failedChecks, so a test can demand none or an exact number. TearDown takes the hook out again
// and restores the default locale, which the font test changes for the whole process.
class TextViewHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once, so no hook is installed. googletest still runs TearDown,
        // which then just clears the hook and sets the locale that already was the default.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        marlo::xq_set_assert_hook([this](const QString &text) { failedChecks << text; });
    }
    void TearDown() override
    {
        // The hook's lambda holds a pointer to this fixture, so it has to be gone before the
        // fixture is destroyed at the end of the test.
        marlo::xq_set_assert_hook(nullptr);
        QLocale::setDefault(m_locale);
    }
    QStringList failedChecks;
    // Default-constructed, so it holds the default locale as it was when the fixture was made,
    // before a test could change it.
    QLocale m_locale;
};

// The parts of the text that carry a font: (start, length, italic, bold).
struct Styled {
    int start, length;
    bool italic, bold;
    // Lets EXPECT_EQ compare whole vectors of ranges; a wrong start, length or trait makes them
    // unequal, and so does another order.
    bool operator==(const Styled &) const = default;
};
// Keeps the order in which the text lists its formats, so an expected list has to name its ranges
// in that order, as the case with "app" and "it" does.
std::vector<Styled> styledParts(const AttributedString &text)
{
    std::vector<Styled> parts;
    for (const QTextLayout::FormatRange &r : text.formats())
        parts.push_back({r.start, r.length, r.format.fontItalic(), r.format.font().bold()});
    return parts;
}

// Holds near misses on purpose of the cases: " update " at 2 and " Update " at 49 differ in case
// alone, and "it" stands at 20 inside "its" as well as at 72 as the last word.
const QString kUpdateSentence = QStringLiteral("To update an app to its Latest Version, click the Update button next to it");

} // namespace

TEST_F(TextViewHelperTest, StyledWordsFollowTheirOccurrenceNumber)
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    // indexOf minds case by default, so the two spellings give two positions, 49 here and 2 on the
    // next line. The blanks belong to the word, which makes it 8 characters long.
    const int second = int(kUpdateSentence.indexOf(QStringLiteral(" Update ")));
    const int first = int(kUpdateSentence.indexOf(QStringLiteral(" update ")));
    struct Case {
        const char *name;
        QStringList words;
        QMap<QString, int> order;
        bool bold;
        std::vector<Styled> parts;
    };
    // Matching ignores case: " Update " with number 2 passes over the small one at 2 and lands on
    // 49, and without a number it styles the one at 2. Words are also found inside longer ones:
    // "it" with number 2 counts the "it" of "its" first and so reaches 72. If the number is higher
    // than the occurrences, the text stays unstyled; there is no fallback to an earlier one.
    const std::vector<Case> cases = {
        {"the second, capitalised occurrence", {" Update "}, {{" Update ", 2}}, true, {{second, 8, true, true}}},
        {"no entry means the first", {" Update "}, {}, false, {{first, 8, true, false}}},
        {"0 skips the word", {" Update "}, {{" Update ", 0}}, true, {}},
        {"fewer occurrences than asked", {" Update "}, {{" Update ", 3}}, true, {}},
        {"each word on its own", {"app", "it"}, {{"it", 2}}, false,
         {{int(kUpdateSentence.indexOf("app")), 3, true, false}, {int(kUpdateSentence.lastIndexOf("it")), 2, true, false}}},
        {"absent word", {"Settings"}, {}, true, {}},
    };
    for (const Case &c : cases) {
        const AttributedString text = TextViewHelper::italicizeWords(c.words, kUpdateSentence, c.order, font, c.bold);
        EXPECT_EQ(text.text(), kUpdateSentence);
        EXPECT_EQ(styledParts(text), c.parts) << c.name;
    }
    // Exactly the traits asked for: a bold font gets italic only when bold is off,
    // at its own size; the rest of the text carries nothing.
    QFont boldFont = font;
    boldFont.setBold(true);
    const AttributedString text =
        TextViewHelper::italicizeWords({QStringLiteral("Latest")}, kUpdateSentence, {}, boldFont, false);
    const QTextCharFormat styled = text.formatAt(int(kUpdateSentence.indexOf("Latest")));
    EXPECT_FALSE(styled.font().bold());
    EXPECT_TRUE(styled.fontItalic());
    EXPECT_EQ(styled.font().pixelSize(), 13);
    // Position 0 lies outside the styled word. An empty property list means that not even the
    // passed font was put there.
    EXPECT_TRUE(text.formatAt(0).properties().isEmpty());
}

TEST_F(TextViewHelperTest, LinkGoesOnTheFirstOccurrenceOnly)
{
    QTextBrowser view;
    QFont font = view.font();
    font.setPixelSize(12);
    view.setFont(font);
    const QString sentence = QStringLiteral("See the FAQ entry, or our FAQ entry index.");
    const AttributedString text = TextViewHelper::getAttributedStringForText(
        sentence, QStringLiteral("FAQ entry"), QStringLiteral("LinkTokenFAQInternal"), &view, Qt::AlignLeft);
    // The link text has 9 characters and starts at 8, so it covers 8 to 16: first + 8 is the final
    // "y", first + 9 the comma after it. The second occurrence starts at 26 and must stay without
    // a link.
    const int first = int(sentence.indexOf(QStringLiteral("FAQ entry")));
    const int second = int(sentence.lastIndexOf(QStringLiteral("FAQ entry")));
    EXPECT_EQ(text.linkAt(first), QStringLiteral("LinkTokenFAQInternal"));
    EXPECT_EQ(text.linkAt(first + 8), QStringLiteral("LinkTokenFAQInternal"));
    EXPECT_EQ(text.linkAt(first + 9), QString());
    EXPECT_EQ(text.linkAt(second), QString());
    EXPECT_TRUE(failedChecks.isEmpty());
    // The view's font over the whole text, its named colour without a colour of its own.
    EXPECT_EQ(text.formatAt(0).font().pixelSize(), 12);
    EXPECT_EQ(text.formatAt(0).foreground().color(), Colors::namedColor(QStringLiteral("xqLabelColorDark")));
    EXPECT_EQ(text.alignment(), Qt::AlignLeft);

    // Into the view: the link is there, pointing at the token, not followed by the view.
    text.setOn(&view);
    EXPECT_EQ(view.toPlainText(), sentence);
    // A QTextBrowser opens links itself by default and would try to load the token as a document,
    // so setOn has to switch that off.
    EXPECT_FALSE(view.openLinks());
    EXPECT_TRUE(view.toHtml().contains(QStringLiteral("href=\"LinkTokenFAQInternal\"")));
    // No link part at all: plain text, no failed check.
    const AttributedString plain =
        TextViewHelper::getAttributedStringForText(sentence, QString(), QString(), &view, Qt::AlignCenter);
    EXPECT_EQ(plain.linkAt(first), QString());
    EXPECT_EQ(plain.alignment(), Qt::AlignCenter);
    EXPECT_TRUE(failedChecks.isEmpty());
}

// A link or red part that does not occur: the text is shown without it and the
// failed check names the text.
TEST_F(TextViewHelperTest, MissingPartIsReportedAndLeftOut)
{
    QTextBrowser view;
    const QString sentence = QStringLiteral("See our privacy policy.");
    // The sentence has a blank where the link text has a hyphen, so the search finds nothing.
    const AttributedString linked = TextViewHelper::getAttributedStringForText(
        sentence, QStringLiteral("privacy-policy"), QStringLiteral("LinkTokenPrivacyPolicy"), &view, Qt::AlignLeft);
    EXPECT_EQ(linked.text(), sentence);
    for (int i = 0; i < sentence.size(); ++i) EXPECT_EQ(linked.linkAt(i), QString());
    // Ends the test if nothing was reported, since the next lines read failedChecks[0].
    ASSERT_EQ(failedChecks.size(), 1);
    EXPECT_TRUE(failedChecks[0].contains(QStringLiteral("range.location != NSNotFound"))) << failedChecks[0].toStdString();
    EXPECT_TRUE(failedChecks[0].contains(sentence));

    // This overload takes a red part and no view. Position 4 is the "o" of "our", which keeps the
    // palette's text colour. The count of 2 below includes the report from the link above.
    const AttributedString red =
        TextViewHelper::getAttributedStringForText(sentence, QStringLiteral("Warning"), Qt::AlignLeft);
    EXPECT_EQ(red.formatAt(4).foreground().color(), QApplication::palette().color(QPalette::Text));
    EXPECT_EQ(failedChecks.size(), 2);
}

TEST_F(TextViewHelperTest, RedPartAndRedLink)
{
    const QString sentence = QStringLiteral("Full Disk Access is off. Full Disk Access is needed.");
    const AttributedString text =
        TextViewHelper::getAttributedStringForText(sentence, QStringLiteral("Full Disk Access"), Qt::AlignRight);
    // The red part covers 0 to 15. The second "Full", at 25, keeps the palette's text colour, so a
    // repeated phrase is reddened once. Position 20, in "off", is read for the font outside the
    // red part.
    EXPECT_EQ(text.formatAt(0).foreground().color(), Colors::systemRed());
    EXPECT_EQ(text.formatAt(int(sentence.lastIndexOf("Full"))).foreground().color(),
              QApplication::palette().color(QPalette::Text));
    EXPECT_EQ(text.formatAt(20).font().pixelSize(), 11);
    EXPECT_EQ(text.alignment(), Qt::AlignRight);

    const QTextCharFormat link = TextViewHelper::getAttributesForRedHyperLink();
    EXPECT_EQ(link.foreground().color(), Colors::systemRed());
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.property(TextViewHelper::kCursorProperty).toInt(), int(Qt::PointingHandCursor));
}

// The last-scan line and a text without a view use the 9-point menu font; a view
// with a colour of its own gives it.
TEST_F(TextViewHelperTest, LastScanTextAlwaysTakesTheSmallMenuFont)
{
    QTextEdit lastScan;
    // The name marks this view as the last-scan line. Its 20-pixel font must be passed over,
    // whereas the view in the link test has its 12 pixels used; its colour is taken all the same.
    lastScan.setObjectName(QStringLiteral("lastScanTextView"));
    QFont big = lastScan.font();
    big.setPixelSize(20);
    lastScan.setFont(big);
    lastScan.setTextColor(QColor(20, 90, 160));
    const AttributedString text = TextViewHelper::getAttributedStringForText(
        QStringLiteral("Last scan: today"), QString(), QString(), &lastScan, Qt::AlignLeft);
    EXPECT_EQ(text.formatAt(0).font().pixelSize(), 9);
    EXPECT_EQ(text.formatAt(0).font().family(), TextViewHelper::smallMenuFont().family());
    EXPECT_EQ(text.formatAt(0).foreground().color(), QColor(20, 90, 160));
    // A null view is allowed: with no font to take from it, the text gets the small menu font.
    const AttributedString noView = TextViewHelper::getAttributedStringForText(
        QStringLiteral("Last scan: today"), QString(), QString(), nullptr, Qt::AlignLeft);
    EXPECT_EQ(noView.formatAt(0).font().pixelSize(), 9);
}

TEST_F(TextViewHelperTest, FontsShrinkForLongTranslationsButNotBelowTen)
{
    struct Case {
        const char *locale;
        double from, to;
    };
    // German, Spanish and Brazilian Portuguese lose 2 points and Russian 3, so 15 becomes 12 in
    // Russian; English and Japanese lose none. The floor of 10 also works upwards: English text at
    // 9 points is raised to 10.
    const Case cases[] = {
        {"pt_BR", 13, 11}, {"de_DE", 13, 11}, {"es_ES", 12, 10}, {"ru_RU", 13, 10},
        {"en_US", 13, 13}, {"en_US", 9, 10},  {"ja_JP", 11, 11}, {"ru_RU", 15, 12},
    };
    for (const Case &c : cases) {
        // The adjustment goes by the default locale, so this has to be set before it is called.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // A new screen for each case, because the adjustment changes fonts in place and a second
        // run on the same widgets would start from shrunken ones. The children belong to screen
        // and are deleted with it.
        QWidget screen;
        auto *inner = new QWidget(&screen);
        auto *label = new QLabel(QStringLiteral("Welcome"), inner);   // two levels down
        auto *field = new QLineEdit(&screen);
        auto *link = new QZURLButton(&screen);
        auto *button = new QPushButton(QStringLiteral("Next"), &screen);
        // The button gets the starting size too, so that its unchanged font at the end shows it
        // was passed over.
        for (QWidget *w : std::initializer_list<QWidget *>{label, field, link, button}) {
            QFont f = w->font();
            f.setPointSizeF(c.from);
            w->setFont(f);
        }
        TextViewHelper::adjustFontSizeForTextFieldsInView(&screen);
        EXPECT_EQ(label->font().pointSizeF(), c.to) << c.locale << " " << c.from;
        EXPECT_EQ(field->font().pointSizeF(), c.to) << c.locale;
        EXPECT_EQ(link->font().pointSizeF(), c.to) << c.locale;
        EXPECT_EQ(button->font().pointSizeF(), c.from) << c.locale;   // not a text field
    }
}
