// The page layout of everything the program prints: pages laid out in a logical unit of
// 1/1440 inch (x to the right, y downward, origin at the top left of the printable area),
// a page header (title, page number, footer line) and "items": a framed title followed
// by a body that the item lays out itself. Every operation measures or draws, moving the
// position and the extent alike, so that callers measure first and then paginate.
//
// The arithmetic (print area, header and frame steps, lines per page, page ranges) is
// window-free and lives in PrintPage; CPrintLayout applies it to a QPainter.
#pragma once

#include "base/ExtString.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

class CGenericClass;
class CHelpWnd;
class QFont;
class QPainter;

namespace PrintPage {

inline constexpr int kUnitsPerInch = 1440;
// Margins of the print area inside the printable page.
inline constexpr int kMarginX = 800;
inline constexpr int kMarginY = 300;
// The frame around an item title reaches this far beyond the text.
inline constexpr int kFrameMarginX = 42;
inline constexpr int kFrameMarginY = 28;
// The body of an item is indented this much from its frame.
inline constexpr int kItemIndent = 260;
// Footer line: string table entry.
inline constexpr unsigned kFooterText = 1500;

// A rectangle by its four edges, right and bottom excluded (width = right - left).
struct CRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CRect&) const = default;
};

// What was laid out since the last reset, in logical units.
struct CExtent
{
    std::int32_t maxWidth = 0;
    std::int32_t totalHeight = 0;
    bool operator==(const CExtent&) const = default;
};

// Device pixels to logical units at `dotsPerInch`.
int ToLogical(int devicePixels, int dotsPerInch);

// The printable page of `devicePixels` at the resolution given, in logical units, less
// the margins.
CRect PrintArea(QSize devicePixels, int dotsPerInchX, int dotsPerInchY);

// The page number as printed: decimal, right-aligned in 2 characters (" 7", "12").
QString PageNumberText(int pageNumber);

// Where the parts of a page header go, given the print area and the measured texts.
struct CHeaderPlacement
{
    QPoint title;       // top left of the title
    QPoint pageNumber;  // top left of the page number: it ends at the print area's right
    QPoint footer;      // top left of the footer line, in the bottom margin
    QPoint next;        // the position below the header
    CExtent extent;     // the header's own extent
};
CHeaderPlacement PlaceHeader(const CRect& printArea, QSize pageNumberText, int footerHeight);

// The framed title of an item laid out at `pos` with a text of `textSize`.
struct CFramedTitlePlacement
{
    QPoint text;        // top left of the text
    CRect frame;        // the frame drawn around it
    QPoint next;        // the position of the indented body
    int height = 0;     // what it adds to the total height
    int width = 0;      // the frame's width: the least max width after it
};
CFramedTitlePlacement PlaceFramedTitle(QPoint pos, QSize textSize);

// Dump lines on one page: the share of the space below the header that one line of the
// measured item takes ((areaHeight - headerHeight) x lineCount / itemHeight), rounded down
// to a power of two and at least 1; then halved while the page's lines and the item
// title (`titleHeight`, with lines of `lineHeight`) would run past the print area below
// `headerAdvance` (the position below the header, from the top of the print area).
int LinesPerPage(std::int64_t areaHeight, std::int64_t headerHeight, int lineCount, std::int64_t itemHeight,
                 std::int64_t headerAdvance, std::int64_t titleHeight, std::int64_t lineHeight);

// The pages of lines 0..lastLine at `linesPerPage` lines a page: first and last line of
// each; a page starts at a multiple of linesPerPage.
struct CLineRange
{
    int first = 0;
    int last = 0;
    bool operator==(const CLineRange&) const = default;
};
std::vector<CLineRange> PageRanges(int lastLine, int linesPerPage);

}  // namespace PrintPage

// The layout engine over a painter on a printer (or any paint device). The painter's
// device gives the page size (its width and height in pixels are the printable page) and
// the resolution (logicalDpiX/Y). Operations with `draw` false draw nothing but move the
// position and the extent exactly as drawing does.
class CPrintLayout
{
public:
    // Font of the title and page number, of the footer, of an item's framed title, and of
    // an item's labels and values: fixed pitch, heights in logical units (cell height).
    enum class FontUse { PageTitle, Footer, ItemTitle, ItemLabel, ItemValue };
    static QFont MakeFont(FontUse use);

    // Makes one logical unit 1/1440 inch, y downward; black text on white.
    void SetupUnits(QPainter* painter) const;
    // SetupUnits, then an empty extent.
    void ResetExtent(QPainter* painter);

    // Lays out the page header: `printArea` receives the print area, `pos` the position
    // below the header; in drawing mode `pageNumber` is advanced. The extent holds the
    // header's own size afterwards.
    void PrintPageHeader(QPainter* painter, PrintPage::CRect& printArea, QPoint& pos, const QString& title,
                         int& pageNumber, bool draw);

    // Lays out an item at `pos` (moved below it, back at its left edge): its title framed
    // in the item title font, then its body (PrintItem with the label and value fonts, and
    // `a`, `b` passed through). The extent holds the item's own size afterwards.
    void PrintClassItem(QPainter* painter, CGenericClass* item, QPoint& pos, int& a, int& b, bool draw);
    void PrintWindowItem(QPainter* painter, CHelpWnd* item, QPoint& pos, int& a, int& b, bool draw);
    // The same at (0, 0), for measuring.
    void PrintClassItem(QPainter* painter, CGenericClass* item, int& a, int& b, bool draw);
    void PrintWindowItem(QPainter* painter, CHelpWnd* item, int& a, int& b, bool draw);

    // Lays out `text` framed at `pos` in `font` (the painter's font when null); `pos`
    // ends at the indented body below it.
    void PrintFramedTitle(QPainter* painter, QPoint& pos, const QFont* font, const QString& text, bool draw);
    // Moves the position back from an item's body to its left edge.
    void EndItem(QPoint& pos) const;

    // A logical point in device pixels.
    QPoint LogicalToDevice(QPainter* painter, int x, int y) const;

    const PrintPage::CExtent& Extent() const { return m_extent; }

private:
    template <class Item>
    void PrintItem(QPainter* painter, Item* item, QPoint& pos, int& a, int& b, bool draw);

    PrintPage::CExtent m_extent;
};
