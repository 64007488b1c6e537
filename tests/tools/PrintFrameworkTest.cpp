// The layout engine on real paint devices (an image, a PDF file read back with poppler)
// and the PRINT dialog.
#include "tools/print/GenericPrt.h"
#include "tools/print/PdfOutput.h"
#include "tools/print/PrintLayout.h"

#include "tools/PdfWords.h"
#include "base/DialogTemplate.h"
#include "base/GenericClass.h"
#include "base/TemplateDialog.h"
#include "support/WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// An action whose printed body is a few lines of text in the label font.
class CLinesItem : public CGenericClass
{
public:
    // The item has no owner or parent (`nullptr`), so a test can build it on the stack and read
    // `m_seen` directly afterwards.
    CLinesItem(QString title, QStringList lines) : CGenericClass(nullptr), m_title(std::move(title)), m_lines(lines) {}

    CExtString& GetTitle(CExtString& title) override
    {
        title = m_title;
        return title;
    }
    // Runs the same loop whether or not it draws, so `pos` ends below the last line in both passes
    // and a measured layout matches the drawn one. Only y moves. The result is the widest line by
    // the height covered, and an empty list gives 0 x 0 and leaves `pos` alone.
    QSize PrintItem(QPainter* painter, QPoint* pos, const QFont* labelFont, const QFont*, int& a, int& b,
                    bool draw) override
    {
        m_seen = {a, b};
        // Paired with `restore()` below, so the label font does not stay set on the caller's
        // painter.
        painter->save();
        painter->setFont(*labelFont);
        const QFontMetrics metrics = painter->fontMetrics();
        int width = 0;
        const int top = pos->y();
        for (const QString& line : m_lines) {
            // `drawText` takes a baseline while `pos` is the top of the line, hence the added
            // ascent.
            if (draw)
                painter->drawText(QPoint(pos->x(), pos->y() + metrics.ascent()), line);
            width = std::max(width, metrics.horizontalAdvance(line));
            pos->ry() += metrics.height();
        }
        painter->restore();
        return QSize(width, pos->y() - top);
    }

    QString m_title;
    QStringList m_lines;
    // The two integers of the latest `PrintItem` call; an earlier call's values are overwritten.
    std::pair<int, int> m_seen;
};

QImage BlankPage()
{
    // 8.5 x 11 inch at 100 dpi.
    QImage image(850, 1100, QImage::Format_RGB32);
    // 100 dots per inch / 0.0254 m = 3937 dots per metre. Without it the image would keep its
    // default resolution and the inch-based expectations would not hold.
    image.setDotsPerMeterX(3937);
    image.setDotsPerMeterY(3937);
    // A new `QImage` has uninitialised pixels, so the fill has to come before any check for white.
    image.fill(Qt::white);
    return image;
}

// Compares exact values, so even a faint antialiased pixel counts as something drawn.
bool AllWhite(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

// Expected heights are computed from the font really in use, because the installed font may miss
// the nominal cell height slightly.
int HeightOf(CPrintLayout::FontUse use)
{
    return QFontMetrics(CPrintLayout::MakeFont(use)).height();
}

}  // namespace

TEST(PrintLayout, FontsHaveTheirCellHeightsAndAreFixedPitch)
{
    EnsureApplication();
    using Use = CPrintLayout::FontUse;
    const struct
    {
        Use use;
        int height;
        bool bold;
        bool italic;
    } fonts[] = {{Use::PageTitle, 280, true, true},
                 {Use::Footer, 140, false, true},
                 {Use::ItemTitle, 260, true, false},
                 {Use::ItemLabel, 220, false, false},
                 {Use::ItemValue, 220, false, true}};
    for (const auto& f : fonts) {
        const QFont font = CPrintLayout::MakeFont(f.use);
        // The tolerance is a fortieth of the height plus one in integer arithmetic: 8 units for
        // 280, 4 for 140.
        EXPECT_NEAR(QFontMetrics(font).height(), f.height, f.height / 40 + 1) << f.height;
        // `QFontInfo` describes the font the system matched, not the one requested, so a
        // proportional substitute fails here.
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
        EXPECT_EQ(font.italic(), f.italic);
        EXPECT_EQ(font.weight() >= QFont::Bold, f.bold);
    }
}

TEST(PrintLayout, MeasuringMovesLikeDrawingButDrawsNothing)
{
    EnsureApplication();
    QImage image = BlankPage();
    QPainter painter(&image);
    CPrintLayout layout;
    CLinesItem item(QStringLiteral("Sector 12"), {QStringLiteral("first line"), QStringLiteral("second line")});

    PrintPage::CRect measuredArea, drawnArea;
    QPoint measuredPos, drawnPos;
    // Starts at 7 to show that the number is advanced only by drawing: still 7 after the measuring
    // pass, 8 after the drawn one.
    int page = 7;
    layout.PrintPageHeader(&painter, measuredArea, measuredPos, QStringLiteral("Title"), page, false);
    // Copied at once, because the next print call replaces the extent instead of adding to it; the
    // item's extent checked below contains no header height.
    const PrintPage::CExtent measuredHeader = layout.Extent();
    EXPECT_EQ(page, 7);
    QPoint measuredItemPos = measuredPos;
    int a = 3, b = 5;
    layout.PrintClassItem(&painter, &item, measuredItemPos, a, b, false);
    const PrintPage::CExtent measuredItem = layout.Extent();
    // Has to stand between the two passes, as the drawing below marks the same image.
    EXPECT_TRUE(AllWhite(image));

    layout.PrintPageHeader(&painter, drawnArea, drawnPos, QStringLiteral("Title"), page, true);
    EXPECT_EQ(layout.Extent(), measuredHeader);
    EXPECT_EQ(page, 8);
    QPoint drawnItemPos = drawnPos;
    layout.PrintClassItem(&painter, &item, drawnItemPos, a, b, true);
    EXPECT_EQ(layout.Extent(), measuredItem);
    painter.end();
    EXPECT_FALSE(AllWhite(image));

    EXPECT_EQ(drawnArea, measuredArea);
    // 850 pixels at 100 dpi are 12240 units and 1100 pixels are 15840; the margins are 800 at the
    // sides and 300 at top and bottom.
    EXPECT_EQ(drawnArea, (PrintPage::CRect{800, 300, 12240 - 800, 15840 - 300}));
    EXPECT_EQ(drawnPos, measuredPos);
    EXPECT_EQ(drawnItemPos, measuredItemPos);
    EXPECT_EQ(drawnItemPos.x(), drawnPos.x());  // back at the item's left edge
    EXPECT_EQ(item.m_seen, std::make_pair(3, 5));  // passed through
    // The header counts 2.5 number heights; the item its title block and its lines.
    const int number = HeightOf(CPrintLayout::FontUse::PageTitle);
    // With a number height of 280 the header counts 280 + 420 = 700, yet the position moves down
    // by only 420, from 300 to 720. The extent and the position are therefore not interchangeable.
    EXPECT_EQ(measuredHeader.totalHeight, number + number * 3 / 2);
    EXPECT_EQ(measuredPos.y(), 300 + number * 3 / 2);
    const int title = HeightOf(CPrintLayout::FontUse::ItemTitle);
    const int line = HeightOf(CPrintLayout::FontUse::ItemLabel);
    // Each share is truncated on its own, so the terms must not be merged into one factor. For a
    // title height of 260 and lines of 220: 208 + 364 + 440 = 1012.
    EXPECT_EQ(measuredItem.totalHeight, title * 8 / 10 + title * 14 / 10 + 2 * line);
}

TEST(PrintLayout, EmptyTitleStillReservesTheFrame)
{
    EnsureApplication();
    QImage image = BlankPage();
    QPainter painter(&image);
    CPrintLayout layout;
    CLinesItem item(QString(), {});
    int a = 0, b = 0;
    // This overload takes no position, so the result can be read only through `Extent()`.
    layout.PrintClassItem(&painter, &item, a, b, false);
    const int title = HeightOf(CPrintLayout::FontUse::ItemTitle);
    EXPECT_EQ(layout.Extent().totalHeight, title * 8 / 10 + title * 14 / 10);
    // With no title text and no lines, what remains is the width the frame itself adds; a title
    // 1000 wide would give 1084.
    EXPECT_EQ(layout.Extent().maxWidth, 84);
}

TEST(PrintLayout, LogicalUnitsAreTwentiethsOfAPoint)
{
    EnsureApplication();
    QImage image = BlankPage();
    QPainter painter(&image);
    CPrintLayout layout;
    EXPECT_EQ(layout.LogicalToDevice(&painter, 1440, 2880), QPoint(100, 200));
    // Results are rounded, not truncated: 800 * 100 / 1440 = 55.6 gives 56, and 300 * 100 / 1440 =
    // 20.8 gives 21.
    EXPECT_EQ(layout.LogicalToDevice(&painter, 800, 300), QPoint(56, 21));
}

TEST(PrintLayout, PdfPageShowsHeaderNumberFooterAndItem)
{
    EnsureApplication();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // Puts the painter's origin at the corner of the paper instead of the printable area, so the
    // positions read back can be compared with the 800 and 300 margins directly.
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter painter;
    ASSERT_TRUE(painter.begin(&printer));
    CPrintLayout layout;
    CLinesItem item(QStringLiteral("Boxed"), {QStringLiteral("alpha beta"), QStringLiteral("gamma")});
    PrintPage::CRect area;
    QPoint pos;
    int page = 3;
    layout.PrintPageHeader(&painter, area, pos, QStringLiteral("Header"), page, true);
    int a = 0, b = 0;
    // Continues from the `pos` the header left behind, which is how the item lands below the
    // title.
    layout.PrintClassItem(&painter, &item, pos, a, b, true);
    // The PDF is finished only when painting ends, so this must come before the file is read.
    ASSERT_TRUE(painter.end());

    const CPdfText text = ReadPdfText(path);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    // An assertion rather than an expectation, because `pages[0]` is indexed right after it.
    ASSERT_EQ(text.pages.size(), 1u);
    const double width = text.pages[0].width;
    const double height = text.pages[0].height;
    // The reader reports positions in the layout's own 1/1440 inch: 8.5 x 1440 = 12240.
    EXPECT_NEAR(width, 12240, 2);
    const CPdfWord* title = text.Find(1, QStringLiteral("Header"));
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->xMin, 800, 20);
    EXPECT_NEAR(title->yMin, 300, 40);
    const CPdfWord* number = text.Find(1, QStringLiteral("3"));
    ASSERT_TRUE(number);
    // The number is right-aligned, so its right edge is the one compared with the margin.
    EXPECT_NEAR(number->xMax, width - 800, 20);
    EXPECT_NEAR(number->yMin, 300, 40);
    const CPdfWord* footer = text.Find(1, QStringLiteral("Printed"));
    ASSERT_TRUE(footer);
    EXPECT_NEAR(footer->xMin, 800, 20);
    // The footer lies in the bottom margin, below the print area, but must still end on the paper.
    EXPECT_GT(footer->yMin, height - 300);
    EXPECT_LT(footer->yMax, height);
    const QStringList lines = text.Lines(1);
    EXPECT_TRUE(lines.contains(QStringLiteral("Boxed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("alpha beta")));
    EXPECT_TRUE(lines.contains(QStringLiteral("gamma")));
    const CPdfWord* body = text.Find(1, QStringLiteral("alpha"));
    ASSERT_TRUE(body);
    EXPECT_NEAR(body->xMin, 800 + 260, 20);  // indented below the frame
}

TEST(GenericPrt, PrintDialogOffersQualityCopiesAndFile)
{
    EnsureApplication();
    QTemporaryDir folder;
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    EXPECT_FALSE(dialog.m_bStandardDialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Print"));
    auto* copies = dialog.findChild<QLineEdit*>(QStringLiteral("control1154"));
    auto* quality = dialog.findChild<QComboBox*>(QStringLiteral("control1136"));
    auto* toFile = dialog.findChild<QCheckBox*>(QStringLiteral("control1040"));
    auto* printer = dialog.findChild<QLabel*>(QStringLiteral("control1088"));
    ASSERT_TRUE(copies && quality && toFile && printer);
    EXPECT_EQ(copies->text(), QStringLiteral("1"));
    // The edit field has no caption of its own; its accessible name is the text of the label that
    // belongs to it.
    EXPECT_EQ(copies->accessibleName(), QStringLiteral("Copies:"));
    EXPECT_GT(quality->count(), 0);
    // The page-range and collate controls are there for the dialog code only.
    for (int id : {1072, 1056, 1057, 1058, 1089, 1090, 1152, 1153, 1041}) {
        QWidget* control = dialog.findChild<QWidget*>(QStringLiteral("control%1").arg(id));
        ASSERT_TRUE(control) << id;
        // `isHidden()` is true only for a control hidden explicitly. `isVisible()` would prove
        // nothing here, since the dialog has not been shown and no child is visible yet.
        EXPECT_TRUE(control->isHidden()) << id;
    }

    copies->setText(QStringLiteral("2"));
    const QString path = folder.filePath(QStringLiteral("out.pdf"));
    // Setting a file name also ticks the print-to-file box, as the next check shows.
    dialog.SetOutputFile(path);
    EXPECT_TRUE(toFile->isChecked());
    // `findData` returns -1 for a missing value, and selecting index -1 would clear the combo box,
    // so the entry is confirmed first.
    ASSERT_EQ(quality->findData(600) >= 0, true);
    quality->setCurrentIndex(quality->findData(600));
    // `DoModal` blocks until the dialog closes. The queued click waits for its event loop; a
    // direct call here would come before the dialog is running.
    QMetaObject::invokeMethod(&dialog, [&] { dialog.findChild<QPushButton*>(QStringLiteral("control1"))->click(); },
                              Qt::QueuedConnection);
    EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetCopies(), 2);
    EXPECT_EQ(dialog.GetPrinter().outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(dialog.GetPrinter().outputFileName(), path);
    EXPECT_EQ(dialog.GetPrinter().resolution(), 600);
    // The 2 entered is available from `GetCopies()` only. If the printer were given it too, a
    // caller looping over the copies would print four.
    EXPECT_EQ(dialog.GetPrinter().copyCount(), 1);  // copies are printed one by one
}

TEST(GenericPrt, LabelMnemonicsAreShownAndMoveTheFocusToTheFieldAfterThem)
{
    EnsureApplication();
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    auto* quality = dialog.findChild<QComboBox*>(QStringLiteral("control1136"));
    auto* copies = dialog.findChild<QLineEdit*>(QStringLiteral("control1154"));
    auto* qualityLabel = dialog.findChild<QLabel*>(QStringLiteral("control1091"));
    auto* copiesLabel = dialog.findChild<QLabel*>(QStringLiteral("control1092"));
    auto* printerLabel = dialog.findChild<QLabel*>(QStringLiteral("control1093"));
    ASSERT_TRUE(quality && copies && qualityLabel && copiesLabel && printerLabel);
    // The '&' stays in the text, where the label draws it as the underlined letter.
    EXPECT_EQ(qualityLabel->text(), QStringLiteral("Print &Quality:"));
    EXPECT_EQ(qualityLabel->buddy(), quality);
    EXPECT_EQ(copiesLabel->buddy(), copies);
    EXPECT_EQ(printerLabel->buddy(), nullptr);  // no mnemonic
    EXPECT_EQ(quality->accessibleName(), QStringLiteral("Print Quality:"));
    EXPECT_EQ(copies->accessibleName(), QStringLiteral("Copies:"));

    dialog.show();
    // Mnemonic shortcuts work only in the active window, so keys sent earlier would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // C is pressed again after Q so that success cannot come from a field that had the focus from
    // the start; the last two presses must really move it.
    for (const auto& [key, target] : {std::pair<Qt::Key, QWidget*>{Qt::Key_C, copies}, {Qt::Key_Q, quality},
                                      {Qt::Key_C, copies}}) {
        QTest::keyClick(&dialog, key, Qt::AltModifier);
        EXPECT_EQ(QApplication::focusWidget(), target) << char(key);
    }
}

TEST(TemplateDialog, ALabelMnemonicWithNothingToFocusAfterItShowsNoAmpersand)
{
    EnsureApplication();
    CDialogTemplate dialogTemplate;
    dialogTemplate.caption = QStringLiteral("Labels");
    dialogTemplate.rect = QRect(0, 0, 100, 40);
    CDialogControl field;
    field.kind = CDialogControl::Kind::Label;
    field.text = QStringLiteral("&Field && more");
    field.rect = QRect(2, 2, 40, 8);
    field.id = 10;
    CDialogControl edit;
    edit.kind = CDialogControl::Kind::Edit;
    edit.rect = QRect(44, 2, 40, 12);
    edit.id = 11;
    // Copies keep the label kind and the rectangle; only the text and the id change. The ids must
    // differ because the lookups below go by id.
    CDialogControl last = field;
    last.text = QStringLiteral("&Last");
    last.id = 12;
    CDialogControl plain = field;
    plain.text = QStringLiteral("Fish && chips");
    plain.id = 13;
    // The order decides the buddies: `field` is directly followed by `edit`, while `last` has
    // nothing after it.
    dialogTemplate.controls = {plain, field, edit, last};
    QWidget window;
    CTemplateDialog::Build(&window, dialogTemplate);
    auto* plainLabel = CTemplateDialog::Control<QLabel>(&window, 13);
    auto* fieldLabel = CTemplateDialog::Control<QLabel>(&window, 10);
    auto* lastLabel = CTemplateDialog::Control<QLabel>(&window, 12);
    ASSERT_TRUE(plainLabel && fieldLabel && lastLabel);
    // A label without a buddy shows its text literally, so the doubled ampersand has to be reduced
    // to one beforehand.
    EXPECT_EQ(plainLabel->text(), QStringLiteral("Fish & chips"));
    EXPECT_EQ(plainLabel->buddy(), nullptr);
    // With a buddy the label interprets ampersands itself, so the text stays raw: F is underlined
    // and `&&` appears as a single one.
    EXPECT_EQ(fieldLabel->text(), QStringLiteral("&Field && more"));
    EXPECT_EQ(fieldLabel->buddy(), CTemplateDialog::Control(&window, 11));
    EXPECT_EQ(lastLabel->text(), QStringLiteral("Last"));
    EXPECT_EQ(lastLabel->buddy(), nullptr);
}

TEST(GenericPrt, CancelPrintsNothing)
{
    EnsureApplication();
    // The name is in capitals here and in lower case in the other tests; both must yield a dialog
    // with its buttons.
    CGenericPrt dialog(QStringLiteral("PRINT"), nullptr);
    QMetaObject::invokeMethod(&dialog, [&] { dialog.findChild<QPushButton*>(QStringLiteral("control2"))->click(); },
                              Qt::QueuedConnection);
    EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
}

TEST(PdfOutput, OnlyAWholeDocumentIsComplete)
{
    // A real document of the PDF engine, three pages.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.pdf"));
    {
        // Declared before the painter and therefore destroyed after it. Leaving this block
        // completes the file, which is why reading starts only below.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        QPainter painter(&printer);
        for (int page = 0; page < 3; ++page) {
            // The printer begins on its first page, so a break before page 0 would add a blank
            // one.
            if (page)
                printer.newPage();
            painter.drawText(100, 100, QStringLiteral("page %1").arg(page + 1));
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    // The intact document has to pass first; otherwise the rejections below would prove nothing.
    ASSERT_TRUE(PdfOutput::IsComplete(whole));

    QByteArray gap = whole;
    // The cross-reference table stores byte offsets, so the entries for the objects after the gap
    // are now one too high.
    gap.remove(whole.size() / 3, 1);  // one byte lost inside: the objects after it move
    QByteArray wrongObject = whole;
    // Both strings are 7 bytes long, so every offset stays right and only the object number found
    // there disagrees.
    wrongObject.replace(whole.indexOf("2 0 obj"), 7, "9 0 obj");
    // Each case breaks a different property. The block cut rounds down to a multiple of 4096, so
    // 10000 bytes become 8192. The signature case swaps 5 bytes for 5, leaving all offsets valid
    // so that only the header is wrong.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        {"empty", QByteArray()},
        {"cut at a block of a full disk", whole.first(whole.size() / 4096 * 4096)},
        {"cut before its end marker", whole.first(whole.size() - 8)},
        {"a byte lost inside", gap},
        {"an entry pointing at another object", wrongObject},
        {"no signature", QByteArray("%XDF-") + whole.mid(5)},
    };
    for (const auto& b : broken)
        EXPECT_FALSE(PdfOutput::IsComplete(b.bytes)) << b.name;
}
