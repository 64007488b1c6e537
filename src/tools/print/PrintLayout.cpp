/*
 * Applies the window-free arithmetic of PrintPage to a painter, so that measuring and drawing
 * share one path. An item or page header starts with ResetExtent, which sets the unit scale and
 * clears the extent; the parts laid out after it add to that extent and move the caller's
 * position. PrintItem frames the title, lets the item lay out its own body and then takes the
 * indent back. Callers read Extent after a call, before the next reset clears it.
 */
#include "tools/print/PrintLayout.h"

#include "base/GenericClass.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

struct CFontSpec
{
    int height;  // cell height, logical units
    int weight;
    bool italic;
};

CFontSpec SpecOf(CPrintLayout::FontUse use)
{
    switch (use) {
    case CPrintLayout::FontUse::PageTitle: return {280, 700, true};
    case CPrintLayout::FontUse::Footer: return {140, 300, true};
    case CPrintLayout::FontUse::ItemTitle: return {260, 700, false};
    case CPrintLayout::FontUse::ItemLabel: return {220, 500, false};
    case CPrintLayout::FontUse::ItemValue: break;
    }
    // Serves ItemValue, and also keeps the function returning a value after the switch.
    return {220, 300, true};
}

// Draws `text` with its top left corner at `topLeft`.
void DrawTopLeft(QPainter* painter, QPoint topLeft, const QString& text)
{
    // QPainter::drawText takes the baseline at a point, so the ascent is added to get from the top
    // edge to it.
    painter->drawText(QPoint(topLeft.x(), topLeft.y() + painter->fontMetrics().ascent()), text);
}

QSize TextSize(const QFontMetrics& metrics, const QString& text)
{
    // The height is that of the font's line, not of the glyphs, so texts in one font are equally
    // high whatever they contain.
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

}  // namespace

QFont CPrintLayout::MakeFont(FontUse use)
{
    const CFontSpec spec = SpecOf(use);
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Noto Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
    font.setItalic(spec.italic);
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The height asked for is the cell height (ascent + descent), as printer fonts are
    // chosen; Qt sizes fonts by their em, so scale from a reference size.
    constexpr int kReference = 1000;
    font.setPixelSize(kReference);
    const int referenceHeight = std::max(QFontMetrics(font).height(), 1);
    // The font's height at 1000 pixels gives the ratio. If it measures 1164 there, a cell height
    // of 220 needs 220 x 1000 / 1164 = 189 pixels. These pixels are logical units once SetupUnits
    // has scaled the painter. The lower bound of 1 keeps the size valid for Qt.
    font.setPixelSize(std::max(static_cast<int>(std::lround(double(spec.height) * kReference / referenceHeight)), 1));
    return font;
}

void CPrintLayout::SetupUnits(QPainter* painter) const
{
    const QPaintDevice* device = painter->device();
    // Without the reset, each further call would multiply its scale onto the one before.
    painter->resetTransform();
    // At 1200 dots per inch the factor is 1200 / 1440, so 1440 units cover 1200 pixels, which is
    // one inch.
    painter->scale(double(device->logicalDpiX()) / PrintPage::kUnitsPerInch,
                   double(device->logicalDpiY()) / PrintPage::kUnitsPerInch);
    // Width 0 is Qt's cosmetic pen: one device pixel wide whatever the scale.
    painter->setPen(QPen(Qt::black, 0));
    painter->setBrush(Qt::white);
    painter->setBackground(Qt::white);
}

void CPrintLayout::ResetExtent(QPainter* painter)
{
    SetupUnits(painter);
    m_extent = PrintPage::CExtent{};
}

void CPrintLayout::PrintPageHeader(QPainter* painter, PrintPage::CRect& printArea, QPoint& pos, const QString& title,
                                   int& pageNumber, bool draw)
{
    // Formatted before the number is advanced below, so the page shows the value the caller passed
    // in.
    const QString number = PrintPage::PageNumberText(pageNumber);
    ResetExtent(painter);
    const QPaintDevice* device = painter->device();
    printArea = PrintPage::PrintArea(QSize(device->width(), device->height()), device->logicalDpiX(),
                                     device->logicalDpiY());

    const QFont titleFont = MakeFont(FontUse::PageTitle);
    const QFont footerFont = MakeFont(FontUse::Footer);
    const QString footer = CExtString().Load(PrintPage::kFooterText);
    // Saved after ResetExtent, so the restore at the end brings back the caller's font but leaves
    // the unit scale in place for the item that follows.
    painter->save();
    painter->setFont(titleFont);
    const QSize numberSize = TextSize(painter->fontMetrics(), number);
    const PrintPage::CHeaderPlacement placement =
        PrintPage::PlaceHeader(printArea, numberSize, QFontMetrics(footerFont, painter->device()).height());
    if (draw) {
        DrawTopLeft(painter, placement.title, title);
        DrawTopLeft(painter, placement.pageNumber, number);
        painter->setFont(footerFont);
        DrawTopLeft(painter, placement.footer, footer);
        // Advanced in drawing mode only, so a caller may measure the header first and still print
        // page 1.
        ++pageNumber;
    }
    m_extent.totalHeight += placement.extent.totalHeight;
    m_extent.maxWidth = std::max(m_extent.maxWidth, placement.extent.maxWidth);
    pos = placement.next;
    painter->restore();
}

// Adds to the current extent without resetting it, so that the title counts as part of the item
// being laid out.
void CPrintLayout::PrintFramedTitle(QPainter* painter, QPoint& pos, const QFont* font, const QString& text, bool draw)
{
    painter->save();
    if (font)
        painter->setFont(*font);
    const PrintPage::CFramedTitlePlacement placement =
        PrintPage::PlaceFramedTitle(pos, TextSize(painter->fontMetrics(), text));
    if (draw) {
        const PrintPage::CRect& frame = placement.frame;
        // The white brush of SetupUnits fills this rectangle, so the text has to be drawn after it
        // or it would be covered.
        painter->drawRect(QRect(frame.left, frame.top, frame.Width(), frame.Height()));
        DrawTopLeft(painter, placement.text, text);
    }
    pos = placement.next;
    m_extent.totalHeight += placement.height;
    m_extent.maxWidth = std::max(m_extent.maxWidth, placement.width);
    painter->restore();
}

void CPrintLayout::EndItem(QPoint& pos) const
{
    // Undoes the indent that PrintFramedTitle left in the position, so it belongs after exactly
    // one framed title. Otherwise the next item would start shifted to the side.
    pos.rx() -= PrintPage::kItemIndent;
}

// One body for both item kinds, which only need GetTitle and PrintItem with these parameters. A
// null item gives an empty framed title with no body, and leaves `a` and `b` as they were.
template <class Item>
void CPrintLayout::PrintItem(QPainter* painter, Item* item, QPoint& pos, int& a, int& b, bool draw)
{
    const QFont titleFont = MakeFont(FontUse::ItemTitle);
    const QFont labelFont = MakeFont(FontUse::ItemLabel);
    const QFont valueFont = MakeFont(FontUse::ItemValue);
    ResetExtent(painter);
    CExtString title;
    if (item)
        item->GetTitle(title);
    PrintFramedTitle(painter, pos, &titleFont, title, draw);
    if (item) {
        // The item moves the position itself; its returned size goes into the extent alone. Both
        // must agree, or pages planned from the measurement will not match what is drawn.
        const QSize body = item->PrintItem(painter, &pos, &labelFont, &valueFont, a, b, draw);
        m_extent.maxWidth += body.width();
        m_extent.totalHeight += body.height();
    }
    EndItem(pos);
}

void CPrintLayout::PrintClassItem(QPainter* painter, CGenericClass* item, QPoint& pos, int& a, int& b, bool draw)
{
    PrintItem(painter, item, pos, a, b, draw);
}

void CPrintLayout::PrintWindowItem(QPainter* painter, CHelpWnd* item, QPoint& pos, int& a, int& b, bool draw)
{
    PrintItem(painter, item, pos, a, b, draw);
}

void CPrintLayout::PrintClassItem(QPainter* painter, CGenericClass* item, int& a, int& b, bool draw)
{
    // The moved position is dropped here. The results of a measurement are the extent and whatever
    // the item stores in `a` and `b`.
    QPoint origin(0, 0);
    PrintItem(painter, item, origin, a, b, draw);
}

void CPrintLayout::PrintWindowItem(QPainter* painter, CHelpWnd* item, int& a, int& b, bool draw)
{
    QPoint origin(0, 0);
    PrintItem(painter, item, origin, a, b, draw);
}

QPoint CPrintLayout::LogicalToDevice(QPainter* painter, int x, int y) const
{
    // Replaces any transform the painter had and leaves the logical one set. At 1200 dots per
    // inch, (1440, 720) maps to (1200, 600).
    SetupUnits(painter);
    return painter->transform().map(QPoint(x, y));
}
