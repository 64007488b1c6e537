// The page arithmetic in 1/1440 inch, without any printer or window.
#include "tools/print/PrintLayout.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace PrintPage;

TEST(PrintPage, PrintAreaIsThePrintablePageLessTheMargins)
{
    // US Letter at 600 dpi: 8.5 x 11 inch = 12240 x 15840 units.
    EXPECT_EQ(PrintArea(QSize(5100, 6600), 600, 600), (CRect{800, 300, 11440, 15540}));
    // A different resolution across than down.
    EXPECT_EQ(PrintArea(QSize(1000, 2000), 100, 200), (CRect{800, 300, 13600, 14100}));
}

TEST(PrintPage, PageNumbersAreRightAlignedInTwoCharacters)
{
    EXPECT_EQ(PageNumberText(1), QStringLiteral(" 1"));
    EXPECT_EQ(PageNumberText(9), QStringLiteral(" 9"));
    EXPECT_EQ(PageNumberText(10), QStringLiteral("10"));
    EXPECT_EQ(PageNumberText(99), QStringLiteral("99"));
    EXPECT_EQ(PageNumberText(100), QStringLiteral("100"));
}

TEST(PrintPage, HeaderPlacesTitleNumberFooterAndTheNextPosition)
{
    const CHeaderPlacement header = PlaceHeader(CRect{800, 300, 11440, 15540}, QSize(336, 326), 160);
    EXPECT_EQ(header.title, QPoint(800, 300));
    EXPECT_EQ(header.pageNumber, QPoint(11440 - 336, 300));  // ends at the area's right edge
    EXPECT_EQ(header.next, QPoint(800, 300 + 489));          // 1.5 x the number's height
    EXPECT_EQ(header.footer, QPoint(800, 15540 + 160));      // in the bottom margin
    EXPECT_EQ(header.extent, (CExtent{10640, 326 + 489}));
}

TEST(PrintPage, FramedTitleReservesItsSpaceEvenWhenEmpty)
{
    const CFramedTitlePlacement title = PlaceFramedTitle(QPoint(100, 1000), QSize(1000, 300));
    EXPECT_EQ(title.text, QPoint(142, 1240));
    EXPECT_EQ(title.frame, (CRect{100, 1212, 1184, 1568}));
    EXPECT_EQ(title.next, QPoint(360, 1660));
    EXPECT_EQ(title.height, 660);
    EXPECT_EQ(title.width, 1084);

    const CFramedTitlePlacement empty = PlaceFramedTitle(QPoint(0, 0), QSize(0, 300));
    EXPECT_EQ(empty.height, 660);  // 0.8 + 1.4 line heights
    EXPECT_EQ(empty.width, 84);
}

TEST(PrintPage, LinesPerPageIsAPowerOfTwoThatFits)
{
    // A 32-line dump: title block 572, lines of 256, header 815 high that leaves the
    // position 489 below the area's top.
    constexpr int kLines = 32;
    constexpr int kTitle = 572;
    constexpr int kLine = 256;
    constexpr int kItem = kTitle + kLines * kLine;
    struct Case
    {
        int areaHeight;
        int expected;
    };
    const Case cases[] = {
        {15240, 32},  // a letter page holds the whole sector
        {9579, 32},   // just enough for 32
        {9578, 16},
        {6000, 16},
        {3500, 8},
        {3050, 4},  // 8 by share, but 8 lines and the title would run past the area
        {1000, 1},  // less than one line: still one line a page
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinesPerPage(c.areaHeight, 815, kLines, kItem, 489, kTitle, kLine), c.expected)
            << "area height " << c.areaHeight;
    // A one-line dump is one page.
    EXPECT_EQ(PageRanges(0, LinesPerPage(15240, 815, 1, kTitle + kLine, 489, kTitle, kLine)),
              (std::vector<CLineRange>{{0, 0}}));
    EXPECT_EQ(LinesPerPage(15240, 815, 0, 0, 489, kTitle, kLine), 1);
}

TEST(PrintPage, PagesCoverEveryLineOnceStartingAtMultiples)
{
    using Ranges = std::vector<CLineRange>;
    EXPECT_EQ(PageRanges(31, 32), (Ranges{{0, 31}}));
    EXPECT_EQ(PageRanges(31, 64), (Ranges{{0, 31}}));
    EXPECT_EQ(PageRanges(31, 16), (Ranges{{0, 15}, {16, 31}}));
    EXPECT_EQ(PageRanges(31, 8), (Ranges{{0, 7}, {8, 15}, {16, 23}, {24, 31}}));
    EXPECT_EQ(PageRanges(32, 16), (Ranges{{0, 15}, {16, 31}, {32, 32}}));
    EXPECT_EQ(PageRanges(0, 1), (Ranges{{0, 0}}));
    EXPECT_EQ(PageRanges(2147483646, 1 << 30).size(), 2u);  // no overflow at the end
}
