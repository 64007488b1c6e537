// The status report on screen and on paper: the scroll and pagination rules (window-free),
// the report window over real drives (images made by the formatters), its clipboard text
// against the report text, and the printed report read back from its PDF with poppler.
#include "tools/print/PrintDsk.h"
#include "tools/print/ScreenDsk.h"

#include "ModalHand.h"
#include "tools/PdfWords.h"
#include "base/GenericClass.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "disk/DiskReport.h"
#include "disk/DiskSet.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/LanguageGuard.h"
#include "support/QtPrint.h"
#include "tools/print/GenericPrt.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QAccessible>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

using ReportPages::Page;
using ReportPages::Section;

namespace {

}  // namespace

// The table checks the scroll rule without a window: a target is clamped to 0..shown-1, so
// LineDown from drive 2 of 3 stays at 2 and a thumb let go at 7 gives 2. A page step moves by one
// drive, as PageUp from 2 to 1 shows.
TEST(ReportScroll, CommandsStayWithinTheListedDrives)
{
    struct Case
    {
        ReportScroll command;
        // Index of the drive at the top before the command, counted from 0.
        int first;
        int shown;
        int thumb;
        // An empty value means that the command sets no position, which differs from a move to 0:
        // ThumbTrack and EndScroll expect it even where the thumb stands at 2.
        std::optional<int> expected;
    };
    const Case cases[] = {
        {ReportScroll::LineDown, 0, 3, 0, 1},
        {ReportScroll::LineDown, 2, 3, 0, 2},
        {ReportScroll::PageDown, 2, 3, 0, 2},
        {ReportScroll::LineUp, 0, 3, 0, 0},
        {ReportScroll::PageUp, 2, 3, 0, 1},
        {ReportScroll::Top, 2, 3, 0, 0},
        {ReportScroll::Bottom, 0, 3, 0, 2},
        {ReportScroll::ThumbPosition, 0, 3, 1, 1},
        {ReportScroll::ThumbPosition, 0, 3, 7, 2},
        {ReportScroll::ThumbTrack, 0, 3, 2, std::nullopt},
        {ReportScroll::EndScroll, 1, 3, 2, std::nullopt},
        // No drive listed: every command leaves the position at 0.
        {ReportScroll::LineDown, 0, 0, 0, 0},
        {ReportScroll::Bottom, 0, 0, 0, 0},
        {ReportScroll::PageUp, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportScrollTarget(c.command, c.first, c.shown, c.thumb), c.expected)
            << static_cast<int>(c.command) << " from " << c.first << " of " << c.shown;
}

// Paginate gets the print height, the start of the drives below the header and the heights of both
// sections. A drive stays on the page while its bottom edge is at most the height: 100 + 450 + 450
// = 1000 still fits, 100 + 450 + 451 = 1001 moves the second drive to a new page. A section
// without drives still gets its header page.
TEST(ReportPages, DrivesThatDoNotFitStartANewPageOfTheirSection)
{
    struct Case
    {
        const char* name;
        // Heights of the drives in print order, in the same unit as the print area.
        std::vector<int> physical;
        std::vector<int> logical;
        // The numbers in a page are indexes into the list of its own section, so the logical
        // drives count from 0 again. Five drives of 400 give {0, 1}, {2, 3}, {4}, since 100 + 400
        // + 400 = 900 fits and a third would end at 1300.
        std::vector<Page> expected;
    };
    // Print area 1000 high, drives placed from 100: a page holds up to 900 of drives.
    const Case cases[] = {
        {"no drive: the two header pages", {}, {}, {{Section::Physical, {}}, {Section::Logical, {}}}},
        {"logical drives start a page of their own", {300}, {300},
         {{Section::Physical, {0}}, {Section::Logical, {0}}}},
        {"exactly full", {450, 450}, {}, {{Section::Physical, {0, 1}}, {Section::Logical, {}}}},
        {"one unit too many", {450, 451}, {}, {{Section::Physical, {0}}, {Section::Physical, {1}}, {Section::Logical, {}}}},
        {"several pages", {}, {400, 400, 400, 400, 400},
         {{Section::Physical, {}}, {Section::Logical, {0, 1}}, {Section::Logical, {2, 3}}, {Section::Logical, {4}}}},
        {"a drive taller than a page gets a page without a blank one before it", {200, 2000, 200}, {},
         {{Section::Physical, {0}}, {Section::Physical, {1}}, {Section::Physical, {2}}, {Section::Logical, {}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportPages::Paginate(1000, 100, c.physical, c.logical), c.expected) << c.name;
}

// --- Real drives ---------------------------------------------------------------------

namespace {

// Fixture with three attached images and the drive objects made from them. The objects belong to
// m_disks; the reports work on the plain pointers in m_order, handed over as a pointer and a
// count, so both lists have to stay unchanged while a report uses them.
class ReportTest : public CDriveWindowTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the images are written into m_dir and the drive
        // objects are created for m_window.
        CDriveWindowTest::SetUp();
        const QString floppy = DiskFixtures::MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
        const QString disk =
            DiskFixtures::MakeFixture(QStringLiteral("make-partitioned.sh"), {m_dir.path(), QStringLiteral("gpt")});
        // The demo disk (NTFS and FAT) unpacked into the test's folder, so that the logical
        // drives fill more than one page.
        const QString demo = m_dir.filePath(QStringLiteral("demo-disk.img"));
        std::string why;
        ASSERT_TRUE(Fixtures::UnpackDemoDisk(demo.toStdString(), &why)) << why;
        // The images are attached before CreateAllDisks runs, so that the objects find them. The
        // floppy is named first; the tests below expect it at the front of m_order and at the
        // start of the report.
        ASSERT_TRUE(CDriveMap::Attach({floppy.toStdString(), disk.toStdString(), demo.toStdString()}).empty());
        m_disks = CreateAllDisks(m_window.get());
        for (const auto& disk : m_disks)
            m_order.push_back(disk.get());
        m_window->show();
    }

    void TearDown() override
    {
        // The drive objects were created with the window as argument, so they go before the base
        // fixture tears down. From here the pointers in m_order are dangling and must not be
        // followed.
        m_disks.clear();
        CDriveWindowTest::TearDown();
    }

    // Filters m_order on m_bPresent at the time of the call and keeps its order. Tests that change
    // the flag get a different list from the next call, so a result is not to be kept across such
    // a change.
    std::vector<CGenericDisk*> Present() const
    {
        std::vector<CGenericDisk*> present;
        for (CGenericDisk* disk : m_order)
            if (disk->m_bPresent)
                present.push_back(disk);
        return present;
    }

    // The screen report action on selector 2400 of the window.
    std::unique_ptr<CScreenDsk> MakeScreenReport()
    {
        // The action works on the fixture's own array, so a flag changed on a drive later in a
        // test is seen by the action too. The caller owns the action and has to keep it while it
        // uses the window.
        auto action = std::make_unique<CScreenDsk>(m_window.get(), m_order.data(), static_cast<int>(m_order.size()), 0);
        action->CreateSelector(QStringLiteral("ScrnDsk"), 2400);
        return action;
    }

    // The present drives over the test's images.
    std::vector<CGenericDisk*> Ours() const
    {
        // A drive counts as the test's own when its source path begins with the temporary folder,
        // where the three images lie. Drives of the host have paths elsewhere and drop out.
        std::vector<CGenericDisk*> ours;
        for (CGenericDisk* disk : Present())
            if (QString::fromStdString(disk->GetSource().path).startsWith(m_dir.path()))
                ours.push_back(disk);
        return ours;
    }

    // The same path at each call: a second print in one test goes over the first, and a test that
    // wants to prove that nothing was printed has to remove the file before.
    QString PdfPath() const { return m_dir.filePath(QStringLiteral("report.pdf")); }

    std::vector<std::unique_ptr<CGenericDisk>> m_disks;
    // Holds absent drives too. The index is the drive's position: the physical positions come
    // first, then the logical ones from CDriveMap::kPhysicalPositions on, which the examination
    // test relies on for its casts.
    std::vector<CGenericDisk*> m_order;
};

// The printed report as read back: per page its header line and the drive blocks on it,
// each block checked to be whole (its title followed by all its rows on the same page).
struct PrintedPage
{
    QString header;
    // In the order of the drive list given to ReadReport, not by place on the page; the order from
    // page to page is that of the paper.
    QStringList titles;
};

// Trims the text and turns each run of blanks and tabs into one space, so that column padding does
// not count in a comparison: "Track  per cylinders\t   2" becomes "Track per cylinders 2".
QString Words(const QString& text)
{
    return text.simplified();
}

// `checked`: the drives whose rows are compared (the host's own drives may have counted more
// transfers since the report was printed).
std::vector<PrintedPage> ReadReport(const CPdfText& pdf, const std::vector<CGenericDisk*>& drives,
                                    const std::vector<CGenericDisk*>& checked)
{
    std::vector<PrintedPage> pages;
    // Pages are numbered from 1 for CPdfText::Lines, while the returned vector counts from 0.
    for (int page = 1; page <= static_cast<int>(pdf.pages.size()); ++page) {
        const QStringList lines = pdf.Lines(page);
        PrintedPage printed;
        // value() gives an empty string for a page without lines, so a blank page shows up as a
        // wrong header in the caller's check instead of a read past the end.
        printed.header = lines.value(0);
        for (CGenericDisk* disk : drives) {
            CExtString title;
            // The title has to fill a whole line to match. GetTitle also leaves it in `title`,
            // which is used again below.
            const qsizetype at = lines.indexOf(Words(disk->GetTitle(title)));
            // Not an error here, as a drive stands on one page of several. A drive missing from
            // the whole report is noticed by the callers, who compare the collected titles or
            // their number.
            if (at < 0)
                continue;
            printed.titles.append(Words(title));
            // The title is already recorded, so an unchecked drive still counts in the caller's
            // title lists; just its rows are left out.
            if (std::find(checked.begin(), checked.end(), disk) == checked.end())
                continue;
            const std::vector<DiskTexts::LabelValue> rows = disk->Lines();
            // Row n is expected n + 1 lines below the title. If a page break cut the block,
            // value() returns an empty string for the rows beyond the end, and the comparison
            // fails with the page and row named.
            for (std::size_t n = 0; n < rows.size(); ++n)
                EXPECT_EQ(lines.value(at + 1 + static_cast<qsizetype>(n)),
                          Words(CExtString(rows[n].labelId) + QLatin1Char(' ') + rows[n].value))
                    << "page " << page << " " << title.toStdString() << " row " << n;
        }
        pages.push_back(printed);
    }
    return pages;
}

}  // namespace

TEST_F(ReportTest, ScreenReportListsThePresentDrivesAndScrollsWithTheKeys)
{
    std::unique_ptr<CScreenDsk> action = MakeScreenReport();
    CSelectorButton* selector = action->m_pButton;
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->accessibleName(), QStringLiteral("Print On Screen"));
    QTest::mouseClick(selector, Qt::LeftButton);
    CScreenDskWnd* window = action->Window();
    ASSERT_NE(window, nullptr);
    // The selector stays disabled as long as the report window is open; the end of the test checks
    // that closing the window enables it again.
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Print On Screen"));
    const std::vector<CGenericDisk*> present = Present();
    ASSERT_GE(present.size(), 9U);  // floppy A, two hard disks, A: and four partitions
    EXPECT_EQ(window->m_ppShown, present);
    // The scroll position is the index of the drive at the top, and the last drive may stand there
    // alone. Nine drives therefore give the range 0 to 8.
    EXPECT_EQ(window->ScrollBar()->maximum(), static_cast<int>(present.size()) - 1);

    // The window shows its largest drive block whole.
    const int blockArea = window->width() - window->ScrollBar()->width();
    EXPECT_GT(blockArea, 0);
    // Each drive is laid out again on its own to measure its block, then compared with the area
    // beside the scroll bar. A fresh layout per drive keeps the extent from including the drives
    // before it.
    for (CGenericDisk* disk : present) {
        int a = 0;
        int b = 0;
        QImage probe(1, 1, QImage::Format_RGB32);
        // The probe takes the window's resolution, otherwise the device sizes would not be
        // comparable with the window's pixels. Qt wants dots per metre: 96 dpi / 0.0254 rounds to
        // 3780. One pixel is enough, because the extent is read and not the picture.
        probe.setDotsPerMeterX(qRound(window->logicalDpiX() / 0.0254));
        probe.setDotsPerMeterY(qRound(window->logicalDpiY() / 0.0254));
        QPainter painter(&probe);
        CPrintLayout layout;
        layout.PrintClassItem(&painter, disk, a, b, false);
        const QPoint size = layout.LogicalToDevice(&painter, layout.Extent().maxWidth, layout.Extent().totalHeight);
        EXPECT_LE(size.x(), blockArea);
        EXPECT_LE(size.y(), window->height());
    }

    const int last = static_cast<int>(present.size()) - 1;
    // Three presses more than the list has steps: with nine drives, 11 presses where 8 reach the
    // end. The surplus shows that the position stops at the last drive, and on the way back at 0.
    for (int n = 0; n < last + 3; ++n)
        QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(window->m_nFirst, last);
    EXPECT_EQ(window->ScrollBar()->value(), last);
    for (int n = 0; n < last + 3; ++n)
        QTest::keyClick(window, Qt::Key_Up);
    EXPECT_EQ(window->m_nFirst, 0);
    QTest::keyClick(window, Qt::Key_End);
    EXPECT_EQ(window->m_nFirst, last);
    QTest::keyClick(window, Qt::Key_PageUp);
    EXPECT_EQ(window->m_nFirst, last - 1);
    QTest::keyClick(window, Qt::Key_Home);
    EXPECT_EQ(window->m_nFirst, 0);
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_EQ(window->m_nFirst, 1);
    // Keys that are no scroll command leave the position alone.
    QTest::keyClick(window, Qt::Key_Right);
    QTest::keyClick(window, Qt::Key_Shift);
    EXPECT_EQ(window->m_nFirst, 1);

    // The thumb moves nothing while it is dragged, and sets the position where it is let go.
    QScrollBar* bar = window->ScrollBar();
    // The order matters: with the slider marked as down, a new slider position is just a drag.
    // Marking it as up again is what commits position 3 as the value.
    bar->setSliderDown(true);
    bar->setSliderPosition(3);
    EXPECT_EQ(window->m_nFirst, 1);
    bar->setSliderDown(false);
    EXPECT_EQ(window->m_nFirst, 3);
    // Same effect as a click on the bar's arrow, so the bar and the keys are seen to move the same
    // position: 3 becomes 2.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(window->m_nFirst, 2);

    // The right button shows the window's help line.
    QTest::mousePress(window, Qt::RightButton, {}, QPoint(20, 20));
    // The popup lives from the press to the release of the button, so its text has to be read
    // between the two events.
    ASSERT_NE(window->m_pHelpPopup, nullptr);
    EXPECT_EQ(window->m_pHelpPopup->Text(), QStringLiteral("Copy on clipboard: Double click"));
    QTest::mouseRelease(window, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(window->m_pHelpPopup, nullptr);

    // F7 (which runs the action again) brings the open window forward.
    EXPECT_EQ(action->Execute(), 0);
    EXPECT_EQ(action->Window(), window);

    window->close();
    // No event loop runs between these lines, so a deferred deletion has to be carried out by hand
    // before Window() can be seen to be null. The pointer `window` is not to be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(action->Window(), nullptr);
    EXPECT_TRUE(selector->isEnabled());
}

TEST_F(ReportTest, CopyPutsTheReportTextOfAllListedDrivesOnTheClipboard)
{
    for (const Language language : {Language::English, Language::French}) {
        // Set before the action is created and kept for the whole pass, so that the window, the
        // clipboard and the expected report are all in one language.
        const CLanguageGuard guard(language);
        std::unique_ptr<CScreenDsk> action = MakeScreenReport();
        action->Execute();
        CScreenDskWnd* window = action->Window();
        ASSERT_NE(window, nullptr);
        const QString report = StatusReportText(std::span<CGenericDisk* const>(m_order), QStringLiteral("\n"));
        // The floppy comes first, as `--report` prints it.
        const QString floppyBlock =
            language == Language::English
                ? QStringLiteral("-----\nDiskA - 1440Ko\n"
                                 "\tDisk type           \tUnknow\n\tLocation            \tUnknow\n"
                                 "\tDisk reference      \tUnknow\n\tNumber of  cylinders\t  80\n"
                                 "\tTrack  per cylinders\t   2\n\tSectors by track    \t  18\n"
                                 "\tBytes  per sectors  \t 512\n\tPerformances in Ko/s\tUnknow\n\n")
                : QStringLiteral("-----\nDisqueA - 1440Ko\n"
                                 "\tType du disque      \tNon disponible\n\tLocalisation        \tNon disponible\n"
                                 "\tMarque du disque    \tNon disponible\n\tNombre de cylindres \t  80\n"
                                 "\tPistes par cylindre \t   2\n\tSecteurs par piste  \t  18\n"
                                 "\tOctets par secteur  \t 512\n\tPerformances en Ko/s\tNon disponible\n\n");
        ASSERT_TRUE(report.startsWith(floppyBlock)) << report.left(400).toStdString();

        // The clipboard's lines end with CR LF; the window's own text with LF.
        QString clipboardReport = report;
        clipboardReport.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        // With the last drive at the top, the copy must still hold the drives above it: the text
        // does not depend on the scroll position.
        QTest::keyClick(window, Qt::Key_End);
        // Emptied first, so that text left from an earlier copy cannot pass the check.
        QApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), clipboardReport);
        // Screen readers read the report as text whose caret is on the title of the drive
        // shown at the top.
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(window)->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(0, text->characterCount()), report);
        QTest::keyClick(window, Qt::Key_Home);
        int start = 0;
        int end = 0;
        // The line at the caret includes its line feed. Section 1 of the floppy block is its
        // second line, after the dashes, so English expects "DiskA - 1440Ko\n".
        EXPECT_EQ(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
                  floppyBlock.section(QLatin1Char('\n'), 1, 1) + QLatin1Char('\n'));
        QTest::keyClick(window, Qt::Key_Down);
        // One step down puts drive 1, the second one, at the top, and the caret goes to its title.
        // The six characters before it are the five dashes and the line feed that open the block.
        EXPECT_EQ(text->cursorPosition(), ReportBlockCaret(report, 1));
        EXPECT_EQ(report.mid(text->cursorPosition() - 6, 6), QStringLiteral("-----\n"));

        // Ctrl+C has left the very text that the double click should copy, so without this the
        // next check would prove nothing.
        QApplication::clipboard()->clear();
        QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(30, 30));
        EXPECT_EQ(QApplication::clipboard()->text(), clipboardReport);
        EXPECT_EQ(window->windowTitle(), language == Language::French ? QStringLiteral("Impression sur Ecran")
                                                                       : QStringLiteral("Print On Screen"));

        // A drive that has gone since the window opened keeps its place but adds no text.
        CGenericDisk* floppy = m_order.front();
        ASSERT_TRUE(floppy->m_bPresent);
        floppy->m_bPresent = false;
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(window->m_ppShown.front(), floppy);
        QString withoutFloppy = clipboardReport;
        // Cuts the floppy's block off the expected text. The search starts at 1 to pass over the
        // dashes at 0 and so finds those that open the second block.
        withoutFloppy.remove(0, clipboardReport.indexOf(QStringLiteral("-----"), 1));
        EXPECT_EQ(QApplication::clipboard()->text(), withoutFloppy);
        // The next language pass uses the same drive objects and expects the floppy at the start
        // of its report.
        floppy->m_bPresent = true;
    }
}

TEST_F(ReportTest, ClipboardHoldsTheTextOfTheReportCommandWithCrLfLineEnds)
{
    // Only the test's images, so that the report command prints exactly the window's drives.
    m_disks.clear();
    m_order.clear();
    const CMachineWithoutDrives machine;
    m_disks = CreateAllDisks(m_window.get());
    for (const auto& disk : m_disks)
        m_order.push_back(disk.get());
    // This text comes from a snapshot of the drive map and not from the drive objects behind the
    // window, so two separate routes to the report are compared.
    const QString printed = DiskReport::StatusReport(*CDriveMap::TakeSnapshot(), QStringLiteral("\n"));
    ASSERT_TRUE(printed.startsWith(QStringLiteral("-----\nDiskA - 1440Ko\n"))) << printed.left(200).toStdString();
    // Makes the last comparison meaningful: if the printed text had carriage returns of its own,
    // removing them from the copy could not give an equal text.
    ASSERT_FALSE(printed.contains(QLatin1Char('\r')));

    std::unique_ptr<CScreenDsk> action = MakeScreenReport();
    action->Execute();
    ASSERT_NE(action->Window(), nullptr);
    QApplication::clipboard()->clear();
    QTest::keyClick(action->Window(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();

    ASSERT_TRUE(copied.endsWith(QLatin1String("\r\n")));
    // Splitting "a\r\nb\r\n" at the line feed gives "a\r", "b\r" and an empty last piece, which
    // the loop leaves out. Each other piece must end with one carriage return and have no second
    // one inside.
    const QStringList lines = copied.split(QLatin1Char('\n'));
    ASSERT_TRUE(lines.back().isEmpty());
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        EXPECT_TRUE(lines[n].endsWith(QLatin1Char('\r'))) << "line " << n << ": " << lines[n].toStdString();
        EXPECT_FALSE(lines[n].chopped(1).contains(QLatin1Char('\r'))) << "line " << n;
    }
    // remove() changes the string it is called on, so it works on a temporary copy.
    EXPECT_EQ(QString(copied).remove(QLatin1Char('\r')), printed);
    action->CloseWindow();
}

TEST_F(ReportTest, PrintedReportHasThePhysicalThenTheLogicalDrivesInWholeBlocksForEachCopy)
{
    // The print dialog is not shown here; it serves to get a printer directed at the file.
    CGenericPrt settings(std::nullopt, nullptr);
    settings.SetOutputFile(PdfPath());
    ASSERT_TRUE(CPrintDsk::PrintReport(settings.GetPrinter(), m_order.data(), static_cast<int>(m_order.size()), 2));

    const CPdfText pdf = ReadPdfText(PdfPath());
    ASSERT_TRUE(pdf.ok) << pdf.error.toStdString();
    std::vector<CGenericDisk*> physical;
    std::vector<CGenericDisk*> logical;
    for (CGenericDisk* disk : Present())
        (dynamic_cast<CPhysicalDisk*>(disk) ? physical : logical).push_back(disk);
    const std::vector<PrintedPage> pages = ReadReport(pdf, Present(), Present());
    ASSERT_EQ(pages.size() % 2, 0U);
    // Both copies must have equally many pages. With 6 pages a set is 3, and page n of the second
    // copy is found at 3 + n.
    const std::size_t set = pages.size() / 2;
    const QString physicalHeader = Words(CGenericDisk::GetReportHeader(1962));
    const QString logicalHeader = Words(CGenericDisk::GetReportHeader(1805));
    for (std::size_t copy = 0; copy < 2; ++copy) {
        QStringList titles;
        // Goes from false to true at the first logical page and not back within a copy, which is
        // how a physical page after a logical one is noticed. It starts over for the second copy.
        bool inLogical = false;
        for (std::size_t n = 0; n < set; ++n) {
            const PrintedPage& page = pages[copy * set + n];
            // The page number runs on from the physical into the logical section and begins at 1
            // again with the next copy.
            const QString number = QString::number(n + 1);
            if (page.header == logicalHeader + QLatin1Char(' ') + number) {
                inLogical = true;
            } else {
                EXPECT_EQ(page.header, physicalHeader + QLatin1Char(' ') + number) << "copy " << copy << " page " << n;
                EXPECT_FALSE(inLogical) << "a physical page after the logical ones";
            }
            for (const QString& title : page.titles) {
                // A title read from the paper is traced back to its drive by comparing titles, and
                // that drive's kind has to match the section of the page.
                const bool isLogical = std::any_of(logical.begin(), logical.end(), [&](CGenericDisk* disk) {
                    CExtString t;
                    return Words(disk->GetTitle(t)) == title;
                });
                EXPECT_EQ(isLogical, inLogical) << title.toStdString();
            }
            titles += page.titles;
        }
        // Comparing the full list shows that a copy has each present drive once, none missing and
        // none printed twice.
        QStringList expected;
        for (CGenericDisk* disk : Present()) {
            CExtString title;
            expected.append(Words(disk->GetTitle(title)));
        }
        EXPECT_EQ(titles, expected) << "copy " << copy;
    }
    // Five lettered drives of fourteen rows do not fit on one page: the section goes on on a
    // page of its own, with its header.
    ASSERT_GE(logical.size(), 5U);
    // Counts within the first copy; with the second included, one logical page per copy would
    // already make two.
    const auto logicalPages = std::count_if(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(set),
                                            [&](const PrintedPage& page) { return page.header.startsWith(logicalHeader); });
    EXPECT_GE(logicalPages, 2);
}

// While an examination runs, both reports show the drives that answered and a line with how
// many have not; the window takes in the drives as they answer and grows to show them.
TEST_F(ReportTest, ReportsShowTheDrivesExaminedSoFarWhileTheExaminationRuns)
{
    // A fresh examination: nothing answered yet.
    for (CGenericDisk* disk : m_order) {
        // Both flags are set back together: a drive still being examined is not present yet, so it
        // stays off the list but is counted in the pending line.
        disk->m_bPresent = false;
        disk->m_bExamining = true;
    }
    // All results are fetched beforehand and handed out one by one through `answer`, so the test
    // decides which drives have answered at each check, without waiting for threads.
    const CExaminations found = DriveExamination::ExamineAll(*CDriveMap::TakeSnapshot());
    const auto answer = [&](int position) {
        // The position tells the type of the object, which makes the static casts valid. Logical
        // results have an index of their own: position kPhysicalPositions takes logical[0].
        if (position < CDriveMap::kPhysicalPositions)
            static_cast<CPhysicalDisk*>(m_order[position])->Apply(found.physical[position]);
        else
            static_cast<CLogicalDisk*>(m_order[position])
                ->Apply(found.logical[position - CDriveMap::kPhysicalPositions]);
        // Sent after Apply, so that the window finds the new state of the drive when it is told of
        // the change.
        CDiskEvents::Instance().NotifyChanged();
    };
    const QString allPending = QStringLiteral("Drives still being examined: %1").arg(m_order.size());

    std::unique_ptr<CScreenDsk> action = MakeScreenReport();
    action->Execute();
    CScreenDskWnd* window = action->Window();
    ASSERT_NE(window, nullptr);
    // No drive is listed, yet the window must have a usable size for the pending line. The size is
    // kept to show later that the window has grown.
    EXPECT_TRUE(window->m_ppShown.empty());
    const QSize empty = window->size();
    EXPECT_GT(empty.width(), 100) << "the window is wide enough for its line";
    EXPECT_GT(empty.height(), 20);

    // Floppy A (position 0) and the letters of the images answer.
    answer(0);
    for (int position = CDriveMap::kPhysicalPositions; position < DriveExamination::kPositions; ++position)
        answer(position);
    ASSERT_FALSE(Present().empty());
    EXPECT_EQ(window->m_ppShown, Present());
    EXPECT_GT(window->height(), empty.height()) << "it grows to show a whole block";
    // Of the physical positions just 0 has answered and the logical ones all have, so what remains
    // is the number of physical positions less one.
    const int stillExamined = static_cast<int>(CDriveMap::kPhysicalPositions - 1);

    // The printed report has the line after the drives that answered.
    {
        CGenericPrt settings(std::nullopt, nullptr);
        settings.SetOutputFile(PdfPath());
        ASSERT_TRUE(CPrintDsk::PrintReport(settings.GetPrinter(), m_order.data(), static_cast<int>(m_order.size()), 1));
        const CPdfText pdf = ReadPdfText(PdfPath());
        ASSERT_TRUE(pdf.ok) << pdf.error.toStdString();
        QStringList lines;
        for (int page = 1; page <= static_cast<int>(pdf.pages.size()); ++page)
            lines += pdf.Lines(page);
        EXPECT_TRUE(lines.contains(Words(QStringLiteral("Drives still being examined: %1").arg(stillExamined))))
            << lines.join(QLatin1Char('\n')).toStdString();
        CExtString title;
        EXPECT_TRUE(lines.contains(Words(Present().back()->GetTitle(title))));
        // The count has to be taken at the time of printing; the line with the number from the
        // start must be gone.
        EXPECT_FALSE(lines.contains(Words(allPending)));
    }

    // The rest answer: the line goes.
    for (int position = 1; position < CDriveMap::kPhysicalPositions; ++position)
        answer(position);
    EXPECT_EQ(window->m_ppShown, Present());
    EXPECT_EQ(DrivesBeingExamined(std::span<CGenericDisk* const>(m_order)), 0);
    {
        // Prints again to the same path, so the file with the pending line is replaced. The check
        // looks at the start of the line and so catches a pending line with whatever count.
        CGenericPrt settings(std::nullopt, nullptr);
        settings.SetOutputFile(PdfPath());
        ASSERT_TRUE(CPrintDsk::PrintReport(settings.GetPrinter(), m_order.data(), static_cast<int>(m_order.size()), 1));
        const CPdfText pdf = ReadPdfText(PdfPath());
        ASSERT_TRUE(pdf.ok);
        for (int page = 1; page <= static_cast<int>(pdf.pages.size()); ++page)
            for (const QString& line : pdf.Lines(page))
                EXPECT_FALSE(line.startsWith(QStringLiteral("Drives still being examined"))) << page;
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ReportTest, PrintSelectorPrintsThroughTheDialogWithItsCopies)
{
    CPrintDsk action(m_window.get(), QStringLiteral("print"), m_order.data(), static_cast<int>(m_order.size()));
    action.CreateSelector(QStringLiteral("GenePrt"), 2000);
    ASSERT_NE(action.m_pButton, nullptr);
    EXPECT_EQ(action.m_pButton->accessibleName(), QStringLiteral("Print a status report"));
    bool disabledWhileAsked = false;
    // Queued before the click, because the click does not return until the dialog is closed. The
    // timer fires in the dialog's own event loop. A failed ASSERT in here leaves just the lambda,
    // not the test.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CGenericPrt*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Noted while the dialog is open and checked after it has closed, when the selector is
        // enabled again.
        disabledWhileAsked = !action.m_pButton->isEnabled();
        dialog->findChild<QLineEdit*>(QStringLiteral("control1154"))->setText(QStringLiteral("2"));
        dialog->SetOutputFile(PdfPath());
        dialog->findChild<QPushButton*>(QStringLiteral("control1"))->click();
    });
    QTest::mouseClick(action.m_pButton, Qt::LeftButton);
    EXPECT_TRUE(disabledWhileAsked);
    EXPECT_TRUE(action.m_pButton->isEnabled());
    EXPECT_TRUE(m_window->isEnabled());
    const CPdfText pdf = ReadPdfText(PdfPath());
    ASSERT_TRUE(pdf.ok) << pdf.error.toStdString();
    const std::vector<PrintedPage> pages = ReadReport(pdf, Present(), Present());
    ASSERT_EQ(pages.size() % 2, 0U);
    // The first page of the second half has the same header, number included, so the pages are two
    // full copies and not one long report.
    EXPECT_EQ(pages.front().header, pages[pages.size() / 2].header);
    EXPECT_TRUE(pages.front().header.endsWith(QStringLiteral("Physical drives 1")));

    // Cancelled: nothing printed.
    QFile::remove(PdfPath());
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->findChild<QPushButton*>(QStringLiteral("control2"))->click();
    });
    QTest::mouseClick(action.m_pButton, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(PdfPath()));
    EXPECT_TRUE(action.m_pButton->isEnabled());

    // Into a file that is no PDF: refused in a message box, the file as it was.
    const QString notes = m_dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, so its content is on disk before the print is tried.
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QString boxText;
    // The two steps answer the modal windows in the order they appear: the print dialog, then the
    // message box. The hand has to exist before the click, which blocks until both are closed.
    CModalHand hand({[&](QWidget* modal) {
                         auto* dialog = qobject_cast<CGenericPrt*>(modal);
                         ASSERT_NE(dialog, nullptr);
                         dialog->SetOutputFile(notes);
                         dialog->findChild<QPushButton*>(QStringLiteral("control1"))->click();
                     },
                     [&](QWidget* modal) {
                         auto* box = qobject_cast<QMessageBox*>(modal);
                         ASSERT_NE(box, nullptr);
                         boxText = box->text();
                         box->accept();
                     }});
    QTest::mouseClick(action.m_pButton, Qt::LeftButton);
    EXPECT_EQ(boxText, notes + QStringLiteral(" exists and is not a PDF file: nothing written"));
    QFile kept(notes);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_TRUE(m_window->isEnabled());
    EXPECT_TRUE(action.m_pButton->isEnabled());
}

TEST_F(ReportTest, PrintReportCommandWritesTheWholeFileOrNothing)
{
    const std::string out = PdfPath().toStdString();
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case refused[] = {
        {"no output", {}},
        {"copies missing", {out, "--copies"}},
        {"copies zero", {out, "--copies", "0"}},
        {"copies not a number", {out, "--copies", "two"}},
        {"output is a folder", {m_dir.path().toStdString()}},
        {"output is a device", {"/dev/null"}},
        {"output folder missing", {m_dir.filePath(QStringLiteral("missing/report.pdf")).toStdString()}},
    };
    for (const Case& c : refused) {
        // These cases run before the test creates a file at PdfPath, so a file found there could
        // come from nothing but a refused command.
        EXPECT_EQ(PrintReportCommand(c.arguments), 2) << c.name;
        EXPECT_FALSE(QFile::exists(PdfPath())) << c.name;
    }

    // An existing file that is not a PDF (a disk image named by mistake) is left as it is;
    // a PDF is replaced by the complete report.
    {
        QFile old(PdfPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The content decides, not the name: the file is called report.pdf but does not begin with
    // "%PDF", so the command refuses it. The next block writes that signature and the same command
    // goes through.
    EXPECT_EQ(PrintReportCommand({out}), 2);
    {
        QFile kept(PdfPath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old"));
    }
    {
        QFile old(PdfPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("%PDF-1.4\nold\n");
    }
    ASSERT_EQ(PrintReportCommand({out, "--copies", "2"}), 0);
    const CPdfText pdf = ReadPdfText(PdfPath());
    ASSERT_TRUE(pdf.ok) << pdf.error.toStdString();
    // Titles are collected for the present drives, rows are compared for the test's own images.
    const std::vector<PrintedPage> pages = ReadReport(pdf, Present(), Ours());
    QStringList titles;
    for (const PrintedPage& page : pages)
        titles += page.titles;
    // Two copies with each present drive once: nine drives give 18 titles.
    EXPECT_EQ(titles.size(), 2 * static_cast<qsizetype>(Present().size()));
    // Looks for names with something added before or after "report.pdf.", hidden ones included, as
    // a temporary file of an unfinished write would have.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*report.pdf.*")}, QDir::Files | QDir::Hidden).size(), 0);

    // A path that cannot be attached is reported by the exit code.
    EXPECT_EQ(PrintReportCommand({out, m_dir.filePath(QStringLiteral("missing.img")).toStdString()}), 2);
}
