// The window-free arithmetic of the page layout (PrintLayout.h).
#include "tools/print/PrintLayout.h"

#include <algorithm>

namespace PrintPage {

int ToLogical(int devicePixels, int dotsPerInch)
{
    if (dotsPerInch <= 0)
        return 0;
    // The product is formed in 64 bits, so a large pixel count cannot overflow an int before the
    // division. The quotient is cut toward zero.
    return static_cast<int>(static_cast<std::int64_t>(devicePixels) * kUnitsPerInch / dotsPerInch);
}

CRect PrintArea(QSize devicePixels, int dotsPerInchX, int dotsPerInchY)
{
    return CRect{kMarginX, kMarginY, ToLogical(devicePixels.width(), dotsPerInchX) - kMarginX,
                 ToLogical(devicePixels.height(), dotsPerInchY) - kMarginY};
}

QString PageNumberText(int pageNumber)
{
    // The field width of 2 pads on the left with a space: 7 becomes " 7", 12 stays "12".
    return QStringLiteral("%1").arg(pageNumber, 2);
}

CHeaderPlacement PlaceHeader(const CRect& printArea, QSize pageNumberText, int footerHeight)
{
    CHeaderPlacement placement;
    placement.title = QPoint(kMarginX, kMarginY);
    placement.pageNumber = QPoint(printArea.right - pageNumberText.width(), kMarginY);
    // One and a half text heights in integers: a height of 20 gives an advance of 30 and a total
    // height of 50.
    const int advance = pageNumberText.height() * 3 / 2;
    placement.next = QPoint(kMarginX, kMarginY + advance);
    placement.footer = QPoint(printArea.left, printArea.bottom + footerHeight);
    placement.extent.maxWidth = printArea.Width();
    placement.extent.totalHeight = pageNumberText.height() + advance;
    return placement;
}

CFramedTitlePlacement PlaceFramedTitle(QPoint pos, QSize textSize)
{
    CFramedTitlePlacement placement;
    // Multiplying first matters, as 8 / 10 alone is 0 in integers. A text 20 high gives 16 above
    // and 28 below, so the next item starts 44 lower.
    const int above = textSize.height() * 8 / 10;
    const int below = textSize.height() * 14 / 10;
    placement.text = QPoint(pos.x() + kFrameMarginX, pos.y() + above);
    placement.frame = CRect{placement.text.x() - kFrameMarginX, placement.text.y() - kFrameMarginY,
                            placement.text.x() + textSize.width() + kFrameMarginX,
                            placement.text.y() + textSize.height() + kFrameMarginY};
    placement.next = QPoint(pos.x() + kItemIndent, pos.y() + above + below);
    placement.height = above + below;
    placement.width = textSize.width() + 2 * kFrameMarginX;
    return placement;
}

int LinesPerPage(std::int64_t areaHeight, std::int64_t headerHeight, int lineCount, std::int64_t itemHeight,
                 std::int64_t headerAdvance, std::int64_t titleHeight, std::int64_t lineHeight)
{
    if (itemHeight <= 0 || lineCount <= 0)
        return 1;
    // With an area of 1000, a header of 100 and 16 lines in an item 200 high, the share is 900 *
    // 16 / 200 = 72, which the doubling below turns into 64. A header taller than the area still
    // leaves a share of 1.
    const std::int64_t share = std::max<std::int64_t>((areaHeight - headerHeight) * lineCount / itemHeight, 1);
    int lines = 1;
    // The bound of 1 << 30 stops the doubling before it could overflow an int.
    while (static_cast<std::int64_t>(lines) * 2 <= share && lines < (1 << 30))
        lines *= 2;
    // The share counts the item title once for all lines; a page that holds only some of
    // them still carries the whole title, so make sure its lines stay inside the area.
    while (lines > 1 && titleHeight + lines * lineHeight > areaHeight - headerAdvance)
        lines /= 2;
    return lines;
}

std::vector<CLineRange> PageRanges(int lastLine, int linesPerPage)
{
    const int step = std::max(linesPerPage, 1);
    // An item without lines still gets one page, whose range ends before it begins.
    if (lastLine < 0)
        return {CLineRange{0, -1}};
    std::vector<CLineRange> pages;
    for (int first = 0; first <= lastLine; first += step) {
        // The last page may be short: lastLine 9 with 4 lines per page gives 0-3, 4-7 and 8-9.
        pages.push_back(CLineRange{first, std::min(first + step - 1, lastLine)});
        if (pages.back().last == lastLine)
            break;
    }
    return pages;
}

}  // namespace PrintPage
