// The texts that carry a symbol (the check mark of the helper tool's status and
// of the update sheet's checklist) draw the symbol itself, not the empty box of a
// character no installed font has: the set-up command installs a font with it.
#include "UIHelpers/MainWindow/Settings/HelperToolBox.h"
#include "UIHelpers/MainWindow/UpdateButtonRules.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/support/WindowTesting.h"

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

const char32_t kCheckMark = 0x2705;

// The text as Qt lays it out in the font, drawn black on white.
QImage drawn(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), text);
    return image;
}

// The fonts Qt draws the character at `position` of the text with.
QList<QRawFont> fontsDrawing(const QString &text, qsizetype position, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<QRawFont> fonts;
    for (const QGlyphRun &run : layout.glyphRuns(int(position), 1)) fonts << run.rawFont();
    return fonts;
}

} // namespace

TEST(SymbolGlyphs, TheCheckMarkOfTheStatusAndTheChecklistIsDrawn)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    AppRecords::Spec spec;
    spec.name = QStringLiteral("Tool");
    const auto app = AppRecords::make(spec);
    const QStringList texts{
        helperStatusFace(true, true, {}).text,
        UpdateButtonRules::securityChecklist(*app, QStringLiteral("https://example.com/Tool.zip"), {}).value(0),
    };
    ASSERT_EQ(texts, (QStringList{QString::fromUtf8("Status: Installed ✅"), QString::fromUtf8("✅ Download from official location")}));
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        QLabel label(text);
        label.adjustSize();
        const QFont font = label.font();
        // The font Qt falls back to for the symbol has a glyph for it.
        const QList<QRawFont> fonts = fontsDrawing(text, text.indexOf(QChar(char16_t(kCheckMark))), font);
        ASSERT_FALSE(fonts.isEmpty());
        for (const QRawFont &raw : fonts) EXPECT_TRUE(raw.supportsCharacter(kCheckMark)) << raw.familyName().toStdString();
        // Drawn, the symbol is not blank, and not the box of a character without a glyph.
        const QString symbol = QString::fromUcs4(&kCheckMark, 1);
        const QImage mark = drawn(symbol, font);
        EXPECT_FALSE(TestSupport::isBlank(mark));
        EXPECT_NE(mark, drawn(QString(QChar(0x0378)), font));   // an unassigned character

        const QImage picture = TestSupport::saveScreenshot(&label, text.startsWith(symbol) ? QStringLiteral("symbol_checklist_line")
                                                                                          : QStringLiteral("symbol_helper_status"));
        EXPECT_FALSE(TestSupport::isBlank(picture));
    }
}
