// The start-up offer to mail a crash report, over fixture report folders.
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Both texts contain "QZThing", the text that check() requires by default. The second one consists
// of two JSON objects on separate lines, so the file as a whole is not a single JSON document.
const QByteArray kOldFormat = "Process: Probe\nException Type: EXC_BAD_ACCESS\nCrashed Thread: 0\nThread 0 Crashed: QZThing\n";
const QByteArray kJSONFormat = "{\"app_name\":\"Probe\",\"bug_type\":\"309\"}\n{\"threads\":[\"QZThing crashed\"]}\n";

// Folder of the reports that belong to the probe's own user, below its home.
QString userReports(const TestSupport::ProbeApp &probe)
{
    return probe.home() + QStringLiteral("/Library/Logs/DiagnosticReports/");
}

// Folder of the reports for the whole system. It has the same relative path, but below the probe's
// root instead of its home.
QString systemReports(const TestSupport::ProbeApp &probe)
{
    return probe.root() + QStringLiteral("/Library/Logs/DiagnosticReports/");
}

// Writes a report and dates it. The date is set after the text, because writing would move the
// modification time to the present. A failed ASSERT here leaves only this helper, so the calling
// test goes on.
void writeReport(const QString &path, const QByteArray &text, const QDateTime &modified)
{
    ASSERT_TRUE(TestSupport::writeFile(path, text));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Runs the check with "QZThing" required and "Ignorable" refused.
TestSupport::ProcessResult check(const TestSupport::ProbeApp &probe, int answer, const QString &must = QStringLiteral("QZThing"))
{
    // The last list holds the answer to the alert: 1000 is Send, 1001 is Never and 1002 is Cancel,
    // in the order of the alert's buttons.
    return probe.run({QStringLiteral("crashcheck"), QStringLiteral("crashes@example.com"), must, QStringLiteral("Ignorable")},
                     {answer});
}

// Gets the mail's text out of the link. The link is parsed in its escaped form first and the value
// decoded afterwards, so an escaped "&" in the body cannot be taken for the start of another
// field.
QString mailBody(const QString &link)
{
    return QUrlQuery(QUrl::fromEncoded(link.toLatin1())).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
}

} // namespace

TEST(CrashReports, WhichReportsAreOffered)
{
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-3600);
    struct Case {
        const char *name;
        QByteArray text;
        QDateTime modified;
        const char *must;   // "-": no required texts
        bool offered;
    };
    // The harmless texts dismiss a report only when all five occur together: the row with four
    // lacks "Namespace SIGNAL, Code 0xa" and is still offered. The row that is not UTF-8 has both
    // the crashed thread and the required text, so its two stray bytes alone decide the outcome.
    const Case cases[] = {
        {"old format, ours", kOldFormat, recent, "QZThing", true},
        {"old format, not ours", kOldFormat, recent, "OtherThing", false},
        {"old format, nothing required", kOldFormat, recent, "-", true},
        {"old format without crashed thread", "Process: Probe\nQZThing\n", recent, "QZThing", false},
        {"all five harmless texts",
         kOldFormat + "KERN_MEMORY_ERROR EXC_CORPSE_NOTIFY Bus error: 10 Namespace SIGNAL, Code 0xa exc handler", recent,
         "QZThing", false},
        {"four of the five", kOldFormat + "KERN_MEMORY_ERROR EXC_CORPSE_NOTIFY Bus error: 10 exc handler", recent, "QZThing", true},
        {"JSON format, ours", kJSONFormat, recent, "QZThing", true},
        {"JSON format, not ours", kJSONFormat, recent, "OtherThing", false},
        {"refused text", kOldFormat + "Ignorable", recent, "QZThing", false},
        {"graphics driver report", kOldFormat + "gpusGenerateCrashLog", recent, "QZThing", false},
        {"before 2007", kOldFormat, QDateTime(QDate(2006, 12, 31), QTime(12, 0)), "QZThing", false},
        {"not UTF-8", QByteArray("Crashed Thread QZThing \xff\xfe"), recent, "QZThing", false},
    };
    for (const Case &c : cases) {
        // Each case needs its own probe, because an offer stores a date that would influence the
        // next check.
        TestSupport::ProbeApp probe;
        writeReport(userReports(probe) + QStringLiteral("Probe_2026-01-01.crash"), c.text, c.modified);
        // Cancel neither mails the report nor turns the check off, so the alert and the stored
        // date are the only traces looked at.
        ASSERT_EQ(check(probe, 1002, QString::fromLatin1(c.must)).exitCode, 0) << c.name;
        EXPECT_EQ(probe.alerts().size(), c.offered ? 1 : 0) << c.name;
        // Only an offer moves the date on.
        EXPECT_EQ(probe.settings().contains(QStringLiteral("Marlolib_lastcrashdate")), c.offered) << c.name;
    }
}

TEST(CrashReports, TheNewestReportOfBothFoldersIsMailed)
{
    TestSupport::ProbeApp probe;
    const QDateTime older = QDateTime::currentDateTimeUtc().addSecs(-7200);
    const QDateTime newer = QDateTime::currentDateTimeUtc().addSecs(-60);
    writeReport(userReports(probe) + QStringLiteral("Probe_user.crash"), kOldFormat + "from the user's folder", older);
    writeReport(systemReports(probe) + QStringLiteral("Probe_system.crash"),
                "preamble **********" + kOldFormat + "from the system's folder", newer);
    // This report is the newest of the three and has an acceptable text, but its file name does
    // not begin with the app's name, so it must not win.
    writeReport(userReports(probe) + QStringLiteral("Other_app.crash"), kOldFormat, QDateTime::currentDateTimeUtc());
    // With Send as the answer the check goes on to open the mail link examined below.
    ASSERT_EQ(check(probe, 1000).exitCode, 0);

    const auto alerts = probe.alerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].value(QStringLiteral("title")).toString(), QStringLiteral("Probe Crash Report"));
    EXPECT_TRUE(alerts[0].value(QStringLiteral("message")).toString().startsWith(QStringLiteral("It seems like Probe has crashed recently.")));
    // The position in this list matches the answer codes, which count up from 1000.
    EXPECT_EQ(alerts[0].value(QStringLiteral("buttons")).toVariant().toStringList(), (QStringList{"Send", "Never", "Cancel"}));

    ASSERT_EQ(probe.openedURLs().size(), 1);
    // In a mail link the path is the recipient, while subject and body are fields of the query.
    const QUrl mail = QUrl::fromEncoded(probe.openedURLs()[0].toLatin1());
    EXPECT_EQ(mail.path(), QStringLiteral("crashes@example.com"));
    EXPECT_EQ(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Probe v2.1 (210) Crash Report"));
    // In the report the stars run straight into "Process:", but the mail has a line break after
    // them, so the row of stars in the mail is not simply copied from the report.
    const QString body = mailBody(probe.openedURLs()[0]);
    // Only the part after the last row of stars.
    EXPECT_TRUE(body.contains(QStringLiteral("Crash Log (210):\n\n**********\n") + QString::fromLatin1(kOldFormat) +
                              QStringLiteral("from the system's folder\nUser Defaults:")))
        << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("preamble")));
    EXPECT_TRUE(body.startsWith(QStringLiteral("Unfortunately Probe has crashed!\n\n--Please fill in additional details here--")));
    EXPECT_TRUE(body.contains(QStringLiteral("\n\nDarkmode: 0")));
}

TEST(CrashReports, AmpersandsAndQuestionMarksBecomeLookalikes)
{
    TestSupport::ProbeApp probe;
    writeReport(userReports(probe) + QStringLiteral("Probe.crash"), kOldFormat + "a & b ? c && d", QDateTime::currentDateTimeUtc());
    ASSERT_EQ(check(probe, 1000).exitCode, 0);
    ASSERT_EQ(probe.openedURLs().size(), 1);
    // The replacement goes character by character, so "&&" turns into two lookalikes. Neither
    // original may remain, as "&" separates the fields of a link and "?" begins them.
    EXPECT_TRUE(mailBody(probe.openedURLs()[0]).contains(QString::fromUtf8("a \u00df b \u00bf c \u00df\u00df d")));
}

TEST(CrashReports, AnAnswerSilencesReportsOfTheNextThreeDays)
{
    // All reports are dated from this one moment. The later ones get a modification time in the
    // future, which stands in for waiting: two days fall within the silence and four days lie
    // beyond it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char *name;
        int answer;
        // Distance of the second report from now, not from the first report.
        qint64 laterReportSeconds;
        bool offeredAgain;
    };
    const Case cases[] = {
        {"cancel, two days later", 1002, 2 * 86400, false},
        {"cancel, four days later", 1002, 4 * 86400, true},
        {"never, four days later", 1001, 4 * 86400, false},
    };
    for (const Case &c : cases) {
        TestSupport::ProbeApp probe;
        // The first report is a minute old, so it counts as recent and is offered in every case.
        writeReport(userReports(probe) + QStringLiteral("Probe_1.crash"), kOldFormat, now.addSecs(-60));
        ASSERT_EQ(check(probe, c.answer).exitCode, 0) << c.name;
        ASSERT_EQ(probe.alerts().size(), 1) << c.name;
        // Neither Never nor Cancel may open a mail.
        EXPECT_TRUE(probe.openedURLs().isEmpty()) << c.name;
        // Only Never leaves this setting behind, and it is what keeps the third case silent even
        // after four days.
        EXPECT_EQ(probe.settings().value(QStringLiteral("Marlolib_nevercheckcrashes")).toInt(), c.answer == 1001 ? 1 : 0);
        // The same report is not offered twice.
        ASSERT_EQ(check(probe, 1002).exitCode, 0);
        EXPECT_EQ(probe.alerts().size(), 1) << c.name;
        writeReport(userReports(probe) + QStringLiteral("Probe_2.crash"), kOldFormat, now.addSecs(c.laterReportSeconds));
        ASSERT_EQ(check(probe, 1002).exitCode, 0);
        // The alerts of all runs of this probe add up: one from the first check, and a second only
        // if the later report was offered.
        EXPECT_EQ(probe.alerts().size(), c.offeredAgain ? 2 : 1) << c.name;
    }
}
