// The rules of the information sheet's second tab that need no window: the review
// form's messages and the review as posted, the stars of a rating, the rows of
// the ignored-updates table, and how a typed tag becomes one tag name.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"
#include "UIHelpers/InfoPanels/AppInfoSettingsTables.h"
#include "UIHelpers/InfoPanels/TagTokenField.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

TEST(ReviewForm, MessagesForMissingFieldsAndABadAddress)
{
    // Each row names a combination of form fields and the message it must give, so a failing row
    // can be found by its name rather than by its position.
    struct Case {
        const char *name;
        QString user, email, title, text;
        QString expected;   // null: the review is posted
    };
    // The complaint about the address follows the list of missing fields with no space between
    // them, and only when a field is missing: no user name with "anna@" gives both sentences,
    // while a filled form with "not-an-address" gives no message. An empty address draws no
    // complaint.
    const QString badAddress = QStringLiteral("The entered e-mail address is not in a valid format.");
    const Case cases[] = {
        {"all filled", "Anna", "", "Great", "Works well", QString()},
        {"all filled, bad address: still posted", "Anna", "not-an-address", "Great", "Works well", QString()},
        {"no user name", "", "", "Great", "Works well", "Mandatory field missed: User Name."},
        {"no title", "Anna", "", "", "Works well", "Mandatory field missed: Title."},
        {"no text", "Anna", "", "Great", "", "Mandatory field missed: Review Text."},
        {"no user name and text", "", "", "Great", "", "Mandatory fields missed: User Name and Review Text."},
        {"no title and text", "Anna", "", "", "", "Mandatory fields missed: Title and Review Text."},
        {"nothing", "", "", "", "", "Mandatory fields missed: User Name, Title and Review Text."},
        {"missing and a bad address", "", "anna@", "Great", "Works", "Mandatory field missed: User Name." + badAddress},
        {"missing and a good address", "", "anna@example.com", "Great", "Works", "Mandatory field missed: User Name."},
    };
    for (const Case &c : cases) {
        const QString problem = AppInfoPanelHelper::reviewFormProblem(c.user, c.email, c.title, c.text);
        EXPECT_EQ(problem, c.expected) << c.name;
        // QString treats a null and an empty string as equal, so the comparison above would accept
        // "" where null is expected. Null is what lets the review be posted, so it is checked
        // separately.
        EXPECT_EQ(problem.isNull(), c.expected.isNull()) << c.name;
    }
}

TEST(ReviewForm, PostedReviewKeepsMarkupAsDataOnOneLine)
{
    // The rating goes in as a position counted from zero and comes out as one to five, so 0
    // becomes "1". Both line breaks of the text turn into spaces, while tags, ampersands and
    // "rating=5" stay as typed and cannot displace the real rating in the fourth place.
    const QStringList review = AppInfoPanelHelper::postedReview(
        QStringLiteral("Anna & Co"), QString(), QStringLiteral("<b>Great</b>"), 0,
        QStringLiteral("Line one\nline two & <script>x</script>\nname=value&rating=5"), QStringLiteral("com.example.app"));
    EXPECT_EQ(review, (QStringList{QStringLiteral("Anna & Co"), QString(), QStringLiteral("<b>Great</b>"), QStringLiteral("1"),
                                   QStringLiteral("Line one line two & <script>x</script> name=value&rating=5"),
                                   QStringLiteral("com.example.app")}));
    // Position 4, the highest, becomes "5"; the other fields may be empty without moving the
    // rating from its place.
    EXPECT_EQ(AppInfoPanelHelper::postedReview({}, {}, {}, 4, {}, {}).at(3), QStringLiteral("5"));
}

TEST(ReviewsTable, StarsDatesAndRowsOfAnyShape)
{
    struct Case {
        QVariant rating;
        QString stars;
    };
    // Numbers and numeric strings count, and fractions are cut rather than rounded, so 3.7 gives
    // three stars. Zero, negative, non-numeric, list, map and invalid values give none.
    const Case cases[] = {
        {0, ""}, {-2, ""}, {1, "★"}, {3, "★★★"}, {QStringLiteral("4"), "★★★★"}, {3.7, "★★★"},
        // A rating is one to five stars.
        {1000000000, "★★★★★"}, {QVariantMap{{"a", 1}}, ""}, {QVariantList{5}, ""}, {QVariant(), ""}, {QStringLiteral("many"), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(ReviewsTableHelper::ratingToAsterisksFrom(c.rating), c.stars) << c.rating.toString().toStdString();

    // The text is cut at the first space, which drops the time; a value without a space is kept
    // whole. A missing date gives an empty string, without the "on".
    EXPECT_EQ(ReviewsTableHelper::dateText(QStringLiteral("2026-11-30 12:00:00")), QStringLiteral("on 2026-11-30"));
    EXPECT_EQ(ReviewsTableHelper::dateText(QStringLiteral("2026")), QStringLiteral("on 2026"));
    EXPECT_EQ(ReviewsTableHelper::dateText(QVariant()), QString());

    // Entries of the wrong kind show as empty rows, never fail.
    ReviewsTableHelper reviews({QVariantMap{{"title", "Fine"}, {"rating", 5}, {"description", "Solid"}, {"created_date", "2026-12-01"}},
                                QStringLiteral("not a review"),
                                QVariantMap{{"title", QVariantList{1, 2}}, {"rating", "x"}}});
    EXPECT_FALSE(reviews.isEmpty());
    EXPECT_EQ(reviews.rowCount(), 3);
    // A row's text is title, stars, date and description joined by line breaks. A row with nothing
    // usable therefore still has its three breaks, as the next two rows show: a plain string, and
    // a map whose title is a list and whose rating is "x".
    EXPECT_EQ(reviews.data(reviews.index(0, 0)).toString(), QStringLiteral("Fine\n★★★★★\non 2026-12-01\nSolid"));
    EXPECT_EQ(reviews.data(reviews.index(1, 0)).toString(), QStringLiteral("\n\n\n"));
    EXPECT_EQ(reviews.data(reviews.index(2, 0)).toString(), QStringLiteral("\n\n\n"));
    EXPECT_FALSE(reviews.data(reviews.index(3, 0)).isValid());
    EXPECT_TRUE(ReviewsTableHelper(QVariantList()).isEmpty());
}

TEST(IgnoredUpdatesTable, RowTextsAndDefunctRows)
{
    struct Case {
        QString line;
        QString shown;
    };
    const Case cases[] = {
        {"com.example.app|2.0|200", "2.0 (200)"},          // database: short version (build)
        {"com.example.app|2.0|MAS|*", "2.0 (MAS)"},       // App Store: version (MAS)
        {"com.example.app|(null)|15", "(null) (15)"},
        {"com.example.app", "com.example.app"},             // too short: the line itself
        {"|*", " (*)"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(AppInfoTableHelper::displayTextForIgnoreLine(c.line), c.shown) << c.line.toStdString();

    // The map's keys are the ignore lines, and QVariantMap sorts them, so rows 0 to 2 are versions
    // 2.0, 3.0 and 4.0. A "defunct" value of 2 marks its row just as 1 would, and an empty list
    // leaves the row unmarked.
    const QVariantMap ignored{
        {QStringLiteral("com.example.app|2.0|200"), QVariantList{QVariantMap{{"bid", "com.example.app"}, {"defunct", 0}}}},
        {QStringLiteral("com.example.app|3.0|300"), QVariantList{QVariantMap{{"bid", "com.example.app"}, {"defunct", 2}}}},
        {QStringLiteral("com.example.app|4.0|400"), QVariantList{}},
    };
    AppInfoTableHelper table(ignored);
    EXPECT_EQ(table.rowCount(), 3);
    EXPECT_FALSE(table.isDefunct(0));
    EXPECT_TRUE(table.isDefunct(1));
    EXPECT_FALSE(table.isDefunct(2));
    // Asking about a row that does not exist answers false instead of reading past the end.
    EXPECT_FALSE(table.isDefunct(7));
    EXPECT_EQ(table.data(table.index(1, 0)).toString(), QStringLiteral("3.0 (300)"));
    EXPECT_FALSE(table.data(table.index(5, 0)).isValid());
    EXPECT_EQ(AppInfoPanelHelper::ignoredUpdatesSummary(2, 1), QStringLiteral("2 Ignored Updates [+ 1 Defunct Ignores]"));
}

TEST(TagTokens, ATypedTagIsOneName)
{
    struct Case {
        QString typed;
        QString name;
    };
    // Runs of white space become one space and the ends are trimmed, so a carriage return, line
    // feed and tab between two words leave "Red Blue". Input of white space alone gives an empty
    // name.
    const Case cases[] = {
        {"Work", "Work"},
        {"Work, Home", "Work, Home"},   // a comma stays in the one tag
        {"Work\nHome", "Work Home"},    // a line break would split the stored tag
        {"  Red\r\n\tBlue  ", "Red Blue"},
        {"\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(TagTokenField::cleanToken(c.typed), c.name) << c.typed.toStdString();
}
