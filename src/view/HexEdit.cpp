/*
 * Shows a byte buffer as a scrolling hex dump and lets the user move, select and type in it. Input
 * handlers build a CHexLayout from the current members, let it or helpers such as ApplyMove and
 * ApplyTyping work out the result, then store the caret and top line, repaint and notify the
 * target. An attribute array with one entry per byte carries the selection and caret bits, and
 * drawing takes them from there. m_nTopLine is the wanted first line and m_nShownTop the one last
 * painted; a difference calls for a full repaint. The buffer belongs to the caller, is edited in
 * place and must outlive the control.
 */
#include "view/HexEdit.h"

#include "base/TemplateDialog.h"
#include "base/WindowMessage.h"
#include "platform/CodePage.h"
#include "view/HexEditAccessible.h"
#include "view/SectorPosition.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <optional>

namespace {

constexpr unsigned kScrollBarName = 2783;

HexRgb ToRgb(const QColor& color)
{
    // rgb() carries alpha in its top byte; the mask leaves 0xRRGGBB, so 0xFFF0F0F0 becomes
    // 0xF0F0F0.
    return color.rgb() & 0xFFFFFF;
}

// Draws `text` one character per cell from `x` on, at exact cell positions and without
// text shaping: a dump line is a grid, and glyph runs draw it several times faster than
// shaped text. A character the font has no glyph for is drawn as text, with the font
// fallback that gives.
void DrawCells(QPainter& painter, const QRawFont& glyphs, int x, int baseline, int cellWidth, const QString& text)
{
    // Without a usable raw font each character is drawn as text, still at its own cell, so the
    // columns stay aligned.
    if (!glyphs.isValid()) {
        for (qsizetype i = 0; i < text.size(); ++i)
            painter.drawText(x + static_cast<int>(i) * cellWidth, baseline, QString(text.at(i)));
        return;
    }
    const QList<quint32> indexes = glyphs.glyphIndexesForString(text);
    QList<quint32> shown;
    QList<QPointF> positions;
    shown.reserve(text.size());
    positions.reserve(text.size());
    // The cell comes from the index in the text, not from the number of glyphs collected, so
    // skipped characters leave their cell empty. Both sizes bound the loop because the font may
    // return fewer glyphs than the text has UTF-16 units.
    for (qsizetype i = 0; i < text.size() && i < indexes.size(); ++i) {
        // A space needs no glyph: DrawLine has already filled its background.
        if (text.at(i) == u' ')
            continue;
        const int cellX = x + static_cast<int>(i) * cellWidth;
        // Glyph index 0 is a font's "missing glyph".
        if (indexes.at(i) == 0) {
            painter.drawText(cellX, baseline, QString(text.at(i)));
            continue;
        }
        shown.push_back(indexes.at(i));
        positions.push_back(QPointF(cellX, baseline));
    }
    if (shown.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(glyphs);
    run.setGlyphIndexes(shown);
    run.setPositions(positions);
    // The positions already hold painter coordinates, so the run itself is drawn at the origin.
    painter.drawGlyphRun(QPointF(0, 0), run);
}

// Draws one dump line with its top-left corner at `origin`; the painter holds the font
// `glyphs` was made from.
void DrawLine(QPainter& painter, const QRawFont& glyphs, const CHexLayout& layout, int line, const QPoint& origin,
              const std::uint8_t* data, const std::uint32_t* attr, bool hexAddresses, const CHexStyle& style,
              int ascent)
{
    // A run is a stretch of text with one pair of colours. Its background is filled first, because
    // the glyphs are drawn on top; 16 characters of 8 pixels fill 128 pixels.
    for (const CHexRun& run : layout.LineRuns(line, data, attr, hexAddresses, style)) {
        const QRect cells(origin.x() + layout.ColumnX(run.column), origin.y(),
                          static_cast<int>(run.text.size()) * layout.charWidth, layout.lineHeight);
        painter.fillRect(cells, QColor(run.colors.background));
        painter.setPen(QColor(run.colors.text));
        DrawCells(painter, glyphs, cells.left(), origin.y() + ascent, layout.charWidth, run.text);
    }
}

// Puts `control` where `placeholder` is in the tab order. A frame takes no focus and so
// holds no place of its own: the control goes after the last focusable widget before it.
void TakeTabPlace(QWidget* placeholder, QWidget* control)
{
    // Walks backwards through the focus chain, which is a ring, and stops at the window or on
    // coming round to the placeholder. If nothing before it takes the focus, the tab order stays
    // as it was.
    for (QWidget* w = placeholder->previousInFocusChain(); w && w != placeholder && !w->isWindow();
         w = w->previousInFocusChain()) {
        if (w != control && w->focusPolicy() != Qt::NoFocus) {
            QWidget::setTabOrder(w, control);
            return;
        }
    }
}

std::optional<HexMove> MoveOf(const QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up: return HexMove::Up;
    case Qt::Key_Down: return HexMove::Down;
    case Qt::Key_Left: return HexMove::Left;
    case Qt::Key_Right: return HexMove::Right;
    case Qt::Key_Home: return HexMove::Home;
    case Qt::Key_End: return HexMove::End;
    case Qt::Key_PageUp: return HexMove::PageUp;
    case Qt::Key_PageDown: return HexMove::PageDown;
    // CTRL wins over SHIFT, so CTRL+SHIFT+TAB also switches the area. Qt usually reports SHIFT+TAB
    // as Key_Backtab, which is why both keys are handled.
    case Qt::Key_Tab: return control ? HexMove::SwitchArea : shift ? HexMove::BackTab : HexMove::Tab;
    case Qt::Key_Backtab: return control ? HexMove::SwitchArea : HexMove::BackTab;
    default: return std::nullopt;
    }
}

}  // namespace

// Null data forces the size to 0, so the loops over bytes never touch the pointer. Bytes per line
// is at least 1 because it is a divisor. m_pAttr is sized from m_nDataSize, which therefore has to
// be declared before it; its entries start at zero. A font that is passed in is kept by pointer
// and must outlive the control.
CHexEdit::CHexEdit(QWidget* parentView, CMessageTarget* notify, int placeholderId, const QFont* font, int bytesPerLine,
                   std::uint8_t* data, int dataSize)
    : CHelpWnd(parentView),
      m_pParentView(parentView),
      m_pNotify(notify),
      m_nBytesPerLine(std::max(bytesPerLine, 1)),
      m_nDataSize(data ? std::max(dataSize, 0) : 0),
      m_pAttr(std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(m_nDataSize))),
      m_pData(data),
      m_pFont(font ? font : &QWidget::font())
{
    InstallHexEditAccessible();
    m_pHelpParent = parentView;
    m_nHelpID = kHelpStringId;
    CTemplateDialog::SetControlId(this, kControlId);
    setFocusPolicy(Qt::TabFocus);  // a click takes the focus only where the dump says so
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole area
    // it is given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(*m_pFont);

    m_pPlaceholder = parentView ? CTemplateDialog::Control(parentView, placeholderId) : nullptr;
    // The placeholder gives the place and size; without one the control fills its parent, and
    // without a parent it starts empty.
    QRect rect = m_pPlaceholder ? m_pPlaceholder->geometry() : parentView ? parentView->rect() : QRect();

    const QFontMetrics metrics(*m_pFont);
    // Both measures are at least 1, since the line height and character width serve as divisors.
    m_nCharWidth = std::max(metrics.averageCharWidth(), 1);
    m_nLineHeight = std::max(metrics.height(), 1);
    m_nVisibleLines = rect.height() / m_nLineHeight;
    m_rawFont = QRawFont::fromFont(*m_pFont);
    m_nAscent = metrics.ascent();

    const int scrollBarWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const CHexGaps gaps = CHexLayout::GapsFor(rect.width(), scrollBarWidth, m_nCharWidth, m_nBytesPerLine);
    m_nGapAfterAddress = gaps.afterAddress;
    m_nGapBeforeChars = gaps.beforeChars;

    // The height is cut to whole lines. At 200 pixels and 16 per line, 12 lines fit and the frame
    // becomes 195 high; the control inside it, one pixel smaller on each side, is 193.
    rect.setHeight(m_nVisibleLines * m_nLineHeight + 3);
    if (m_pPlaceholder) {
        m_pPlaceholder->resize(rect.size());
        TakeTabPlace(m_pPlaceholder, this);
    }
    setGeometry(rect.adjusted(1, 1, -1, -1));

    // The bar is a child of this control, so Qt deletes it along with the control.
    m_pScrollBar = new QScrollBar(Qt::Vertical, this);
    m_pScrollBar->setFocusPolicy(Qt::NoFocus);
    m_pScrollBar->setAccessibleName(CExtString(kScrollBarName));
    m_pScrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
    // Layout() reads the members set above, so the range can be set only after the line count and
    // sizes are known.
    m_pScrollBar->setRange(0, Layout().MaxTopLine());
    m_pScrollBar->setSingleStep(1);
    m_pScrollBar->setPageStep(std::max(m_nVisibleLines, 1));
    m_pScrollBar->setValue(0);
    // actionTriggered comes from the user's actions, not from setValue, so FullRepaint can move
    // the bar without calling back into OnScrollAction.
    connect(m_pScrollBar, &QScrollBar::actionTriggered, this, &CHexEdit::OnScrollAction);

    LoadCursor();
    show();
    // Has to come last, since it repaints and uses the scroll bar. It also sends the target its
    // first caret message, before this constructor has returned.
    SetSelection(0, 0, true);
}

CHexEdit::~CHexEdit() = default;

// Returns a copy of the present state. After a change to m_nTopLine, Layout() has to be called
// again to see it.
CHexLayout CHexEdit::Layout() const
{
    CHexLayout layout;
    layout.bytesPerLine = m_nBytesPerLine;
    layout.dataSize = m_nDataSize;
    layout.visibleLines = m_nVisibleLines;
    layout.charWidth = m_nCharWidth;
    layout.lineHeight = m_nLineHeight;
    layout.gaps = CHexGaps{m_nGapAfterAddress, m_nGapBeforeChars};
    layout.topLine = m_nTopLine;
    return layout;
}

void CHexEdit::SetSelection(int caretOffset, int selectionLength, bool reset)
{
    const int byteCount = Layout().ByteCount();
    // An empty dump keeps its caret at 0.
    m_nCaret = std::clamp(caretOffset, 0, std::max(byteCount - 1, 0));
    m_nCaretColumn = m_nCaret % m_nBytesPerLine;
    m_nCaretLine = m_nCaret / m_nBytesPerLine;
    m_nTopLine = m_nVisibleLines / 2 < m_nCaretLine ? m_nCaretLine - m_nVisibleLines / 2 : 0;
    NotifyCaret();
    m_bModified = false;
    // With `reset` all attributes go; without it the Selected bits stay and the new selection is
    // added to them. Undo works from these attributes, so it reaches back only to this call.
    for (int i = 0; i < m_nDataSize; ++i)
        m_pAttr[i] = reset ? 0 : m_pAttr[i] & HexAttr::Selected;
    // The selection is cut at the end of the data: 20 bytes from offset 500 of 512 end at 512.
    const int selectionEnd = m_nCaret + std::clamp(selectionLength, 0, m_nDataSize - m_nCaret);
    for (int i = m_nCaret; i < selectionEnd; ++i)
        m_pAttr[i] |= HexAttr::Selected;
    // The loop above has also removed the caret bits, which a focused dump has to show.
    if (hasFocus())
        SetCaretBits(true);
    // A centred top line can lie beyond the last page, so it is clamped before it goes to the
    // scroll bar.
    ClampTopLine();
    FullRepaint();
}

// Unlike SetSelection, this keeps the modified flag and the other attributes, so typed changes can
// still be undone.
void CHexEdit::SelectBytes(int offset, int length)
{
    const int byteCount = Layout().ByteCount();
    if (byteCount <= 0)
        return;
    const bool focused = hasFocus();
    // The old byte's caret bits have to go before m_nCaret changes, because SetCaretBits works on
    // the byte at m_nCaret.
    if (focused)
        SetCaretBits(false);
    m_nCaret = std::clamp(offset, 0, byteCount - 1);
    m_nCaretColumn = m_nCaret % m_nBytesPerLine;
    m_nCaretLine = m_nCaret / m_nBytesPerLine;
    // The view moves only when the new caret line is outside it.
    if (m_nCaretLine < m_nTopLine || m_nCaretLine >= m_nTopLine + m_nVisibleLines)
        m_nTopLine = m_nVisibleLines / 2 < m_nCaretLine ? m_nCaretLine - m_nVisibleLines / 2 : 0;
    for (int i = 0; i < m_nDataSize; ++i)
        m_pAttr[i] &= ~HexAttr::Selected;
    const int selectionEnd = m_nCaret + std::clamp(length, 0, m_nDataSize - m_nCaret);
    for (int i = m_nCaret; i < selectionEnd; ++i)
        m_pAttr[i] |= HexAttr::Selected;
    if (focused)
        SetCaretBits(true);
    ClampTopLine();
    NotifyCaret();
    FullRepaint();
}

void CHexEdit::SetTitle(const CExtString& title)
{
    m_strTitle = title;
}

CExtString& CHexEdit::GetTitle(CExtString& title)
{
    title = m_strTitle;
    return title;
}

void CHexEdit::CopyToClipboard()
{
    // The dump flashes inverted while the text is built. repaint() draws at once; with update()
    // the two changes would merge and nothing would be seen.
    m_bInverted = true;
    RepaintClientArea();
    QGuiApplication::clipboard()->setText(ClipboardText(m_pData, m_nDataSize, m_nBytesPerLine));
    m_bInverted = false;
    RepaintClientArea();
}

QSize CHexEdit::PrintItem(QPainter* painter, QPoint* pos, const QFont* dumpFont, const QFont*, int& firstLine,
                          int& lastLine, bool draw)
{
    if (!painter || !pos)
        return QSize(0, 0);
    painter->save();
    if (dumpFont)
        painter->setFont(*dumpFont);
    const QFontMetrics metrics = painter->fontMetrics();
    CHexLayout layout = Layout();
    layout.charWidth = std::max(metrics.averageCharWidth(), 1);
    layout.lineHeight = std::max(metrics.height(), 1);
    layout.topLine = 0;
    const int lines = layout.LineCount();
    // For an empty dump the last line becomes -1, and the drawing loop does not run.
    if (lastLine > lines - 1)
        lastLine = lines - 1;
    // The range 0 to 0 without drawing asks for the measure of the whole dump; the caller gets the
    // real last line back through the reference.
    if (firstLine == 0 && lastLine == 0 && !draw)
        lastLine = lines - 1;
    firstLine = std::max(firstLine, 0);
    if (draw) {
        // The font is made for the painter's device, so the glyphs have that device's resolution
        // and not the screen's.
        const QRawFont glyphs = QRawFont::fromFont(QFont(painter->font(), painter->device()));
        const int ascent = metrics.ascent();
        const CHexStyle style = CHexStyle::Print(m_bReadOnly);
        for (int line = firstLine; line <= lastLine; ++line) {
            const QPoint origin(pos->x(), pos->y() + (line - firstLine) * layout.lineHeight);
            DrawLine(*painter, glyphs, layout, line, origin, m_pData, m_pAttr.get(), m_bHexAddresses, style, ascent);
        }
    }
    pos->ry() += lines * layout.lineHeight;
    painter->restore();
    return QSize(layout.LineWidth(), std::max(lastLine - firstLine + 1, 0) * layout.lineHeight);
}

bool CHexEdit::event(QEvent* event)
{
    // The dump uses TAB itself; it leaves the control only from the character area.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event would use these keys to move the focus before keyPressEvent saw them.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return CHelpWnd::event(event);
}

void CHexEdit::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    const CHexStyle style = CHexStyle::Screen(ToRgb(palette().color(QPalette::Button)), m_bReadOnly);
    painter.fillRect(area, QColor(style.normalBackground));
    const CHexLayout layout = Layout();
    const int firstRow = std::max(area.top() / m_nLineHeight, 0);
    const int lastDataRow = layout.LineCount() - 1 - m_nTopLine;
    // An area that starts to the right of the text needs no lines; -1 leaves the loop empty.
    const int lastRow = area.left() < layout.LineWidth()
                            ? std::min({area.bottom() / m_nLineHeight, m_nVisibleLines - 1, lastDataRow})
                            : -1;
    // Lines are drawn straight from the bytes: the window's own backing store is the only
    // copy of their pixels.
    painter.setFont(*m_pFont);
    for (int row = firstRow; row <= lastRow; ++row)
        DrawLine(painter, m_rawFont, layout, m_nTopLine + row, QPoint(0, row * m_nLineHeight), m_pData, m_pAttr.get(),
                 m_bHexAddresses, style, m_nAscent);
    // Has to come after the lines, because it flips the pixels already painted.
    if (m_bInverted) {
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.fillRect(area, Qt::black);
    }
}

void CHexEdit::resizeEvent(QResizeEvent* event)
{
    // The bar does not exist yet when the constructor first sets the geometry. Only the bar
    // follows a new size; the number of visible lines stays as the constructor set it.
    if (m_pScrollBar) {
        const int scrollBarWidth = m_pScrollBar->width();
        m_pScrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
    }
    CHelpWnd::resizeEvent(event);
}

void CHexEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CHelpWnd::mousePressEvent(event);
        return;
    }
    event->accept();
    const QPoint point = event->position().toPoint();
    const CHexHit hit = Layout().HitTest(point.x(), point.y());
    // A click on an address only switches the address format; caret and focus stay where they are.
    if (hit.zone == HexZone::Offset) {
        m_bHexAddresses = !m_bHexAddresses;
        FullRepaint();
        return;
    }
    // A click outside the dump's zones still takes the focus below, but leaves the caret alone.
    if (hit.zone != HexZone::Outside) {
        for (int i = 0; i < m_nDataSize; ++i)
            m_pAttr[i] &= ~HexAttr::CaretMask;
        MoveCaret(hit.caret);
    }
    NotifyCaret();
    FullRepaint();
    // If the control had no focus, focusInEvent now sets the caret bits at the offset and mode
    // MoveCaret has just stored.
    setFocus(Qt::MouseFocusReason);
}

void CHexEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        CHelpWnd::mouseDoubleClickEvent(event);
        return;
    }
    // The first click of the pair has done its work; only the blank zone adds the copy.
    event->accept();
    const QPoint point = event->position().toPoint();
    if (Layout().HitTest(point.x(), point.y()).zone == HexZone::Outside) {
        CopyToClipboard();
        setFocus(Qt::MouseFocusReason);
    }
}

void CHexEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->key() == Qt::Key_Control || event->key() == Qt::Key_Shift) {
        event->ignore();
        return;
    }
    // ALT+BACKSPACE is the undo key. Other ALT keys are ignored here so that they can travel on to
    // the parent.
    if (modifiers & Qt::AltModifier) {
        if (event->key() == Qt::Key_Backspace)
            Undo();
        else
            event->ignore();
        return;
    }
    // Sector steps have to be tried before caret moves, because MoveOf looks at CTRL only for TAB.
    // A CTRL key that is no step goes on to the code below.
    if ((modifiers & Qt::ControlModifier) && HandleControlKey(event))
        return;
    if (HandleMoveKey(event))
        return;
    const QString text = event->text();
    // Keys that type: CTRL gives only control characters, and DELETE is an editing key,
    // not the character 127 some keyboards give it.
    if (!text.isEmpty() && event->key() != Qt::Key_Delete
        && !((modifiers & Qt::ControlModifier) && text.at(0).unicode() >= 0x20)) {
        TypeCharacter(text.at(0).unicode());
        return;
    }
    CHelpWnd::keyPressEvent(event);
}

bool CHexEdit::HandleControlKey(QKeyEvent* event)
{
    const std::optional<CSectorStep> step = SectorStepForKey(event->key());
    if (!step)
        return false;
    // The step is only announced, with direction and amount; moving to another sector is the
    // target's work.
    Notify(WM_HEXEDIT_STEP, step->direction, step->amount);
    return true;
}

bool CHexEdit::HandleMoveKey(QKeyEvent* event)
{
    const std::optional<HexMove> move = MoveOf(event);
    if (!move)
        return false;
    // With no bytes the key is used up without effect.
    if (Layout().ByteCount() == 0)
        return true;
    const CHexMoveResult result = ApplyMove(Layout(), CurrentCaret(), *move);
    if (result.focus != HexFocusMove::None) {
        focusNextPrevChild(result.focus == HexFocusMove::Next);
        return true;
    }
    // Stored before the refresh, because RefreshLines compares it with the line last painted.
    m_nTopLine = result.topLine;
    // The view can scroll while the caret stays, and then a repaint is enough and no caret message
    // is sent.
    if (!result.caretMoved) {
        if (m_nShownTop != m_nTopLine)
            FullRepaint();
        return true;
    }
    // MoveCaret overwrites the line, and both the line left and the line entered have to be
    // redrawn.
    const int oldLine = m_nCaretLine;
    MoveCaret(result.caret);
    RefreshLines(oldLine, m_nCaretLine);
    NotifyCaret();
    return true;
}

void CHexEdit::TypeCharacter(char16_t unit)
{
    if (m_bReadOnly || unit == u'\t' || Layout().ByteCount() == 0)
        return;
    const std::optional<std::uint8_t> code = CodePage::FromUnicode(unit);
    CHexCaret caret = CurrentCaret();
    // A character without a code in the code page, or one ApplyTyping refuses, beeps and changes
    // nothing in the modified flag. ApplyTyping works on the local caret, which MoveCaret then
    // takes over.
    if (code && ApplyTyping(Layout(), m_pData, m_pAttr.get(), caret, *code)) {
        m_bModified = true;
        const int oldLine = m_nCaretLine;
        MoveCaret(caret);
        // Needs the new caret line, so it follows MoveCaret; if the view scrolls, RefreshLines
        // repaints everything.
        m_nTopLine = Layout().FollowCaret(m_nCaretLine);
        RefreshLines(oldLine, m_nCaretLine);
    } else {
        QApplication::beep();
    }
    NotifyCaret();
}

// Restores the bytes from the data and attributes together. The caret stays, and no caret message
// is sent.
void CHexEdit::Undo()
{
    UndoChanges(m_pData, m_pAttr.get(), m_nDataSize);
    m_bModified = false;
    FullRepaint();
}

CHexCaret CHexEdit::CurrentCaret() const
{
    return CHexCaret{m_nCaret, static_cast<std::uint32_t>(m_nCaretMode)};
}

void CHexEdit::MoveCaret(const CHexCaret& caret)
{
    const bool focused = hasFocus();
    if (focused)
        SetCaretBits(false);
    m_nCaret = caret.offset;
    m_nCaretLine = caret.offset / m_nBytesPerLine;
    m_nCaretColumn = caret.offset % m_nBytesPerLine;
    m_nCaretMode = static_cast<int>(caret.mode);
    if (focused)
        SetCaretBits(true);
}

void CHexEdit::SetCaretBits(bool on)
{
    // An empty dump has no byte to carry the caret, although m_nCaret is 0.
    if (m_nCaret < 0 || m_nCaret >= Layout().ByteCount())
        return;
    std::uint32_t& attr = m_pAttr[m_nCaret];
    // All caret bits are cleared before the current mode is set, so no earlier mode remains on the
    // byte.
    attr = (attr & ~HexAttr::CaretMask) | (on ? static_cast<std::uint32_t>(m_nCaretMode) : 0u);
}

void CHexEdit::focusInEvent(QFocusEvent*)
{
    SetCaretBits(true);
    RefreshLines(m_nCaretLine, m_nCaretLine);
}

void CHexEdit::focusOutEvent(QFocusEvent*)
{
    if (m_nCaret >= 0 && m_nCaret < Layout().ByteCount()) {
        // The mode is read back from the byte before its bits are cleared, so that the next focus
        // brings the caret back in the same mode. A byte without caret bits leaves the stored mode
        // unchanged.
        const std::uint32_t caretBits = m_pAttr[m_nCaret] & HexAttr::CaretMask;
        if (caretBits)
            m_nCaretMode = static_cast<int>(caretBits);
    }
    SetCaretBits(false);
    RefreshLines(m_nCaretLine, m_nCaretLine);
}

void CHexEdit::OnScrollAction(int action)
{
    std::optional<HexMove> jump;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderPageStepAdd: ++m_nTopLine; break;
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub: --m_nTopLine; break;
    // During this signal the slider position is already new, while value() still holds the old
    // one.
    case QAbstractSlider::SliderMove: m_nTopLine = m_pScrollBar->sliderPosition(); break;
    // The ends of the bar act like HOME and END and take the caret along; the other actions only
    // scroll.
    case QAbstractSlider::SliderToMinimum: jump = HexMove::Home; break;
    case QAbstractSlider::SliderToMaximum: jump = HexMove::End; break;
    default: return;
    }
    if (jump && Layout().ByteCount() > 0) {
        const CHexMoveResult result = ApplyMove(Layout(), CurrentCaret(), *jump);
        MoveCaret(result.caret);
        m_nTopLine = result.topLine;
    }
    // The single steps above do not look at the ends; this brings a top line of -1 back to 0.
    ClampTopLine();
    // Overrides the scroll bar's own step: a page click moves one line.
    m_pScrollBar->setSliderPosition(m_nTopLine);
    // This path paints without FullRepaint, so the painted top line has to be recorded here.
    m_nShownTop = m_nTopLine;
    RepaintClientArea();
    if (jump)
        NotifyCaret();
}

void CHexEdit::NotifyCaret()
{
    Notify(WM_HEXEDIT_CARET, m_nCaretLine, m_nCaret);
    // The accessibility events are built only while a client such as a screen reader is listening.
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, AccessibleCaret());
        QAccessible::updateAccessibility(&moved);
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

void CHexEdit::Notify(unsigned message, std::int64_t wParam, std::int64_t lParam)
{
    // The target is optional; without one the message is dropped.
    if (m_pNotify)
        m_pNotify->SendMessage(message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

void CHexEdit::ClampTopLine()
{
    m_nTopLine = Layout().ClampTopLine(m_nTopLine);
}

void CHexEdit::RefreshLines(int firstLine, int secondLine)
{
    // After scrolling, each row shows another line, so redrawing two of them would not be enough.
    if (m_nShownTop != m_nTopLine) {
        FullRepaint();
        return;
    }
    const int clientWidth = width() - m_pScrollBar->width();
    for (int line : {firstLine, secondLine}) {
        const int row = line - m_nTopLine;
        // A line scrolled out of view has no row to repaint.
        if (row >= 0 && row < m_nVisibleLines)
            repaint(QRect(0, row * m_nLineHeight, clientWidth, m_nLineHeight));
        if (firstLine == secondLine)
            break;
    }
}

// Brings the scroll bar and the painted top line into step with m_nTopLine, which callers have to
// bring into range beforehand.
void CHexEdit::FullRepaint()
{
    m_pScrollBar->setValue(m_nTopLine);
    m_nShownTop = m_nTopLine;
    RepaintClientArea();
}

// The scroll bar is left out: it repaints itself when its position changes.
void CHexEdit::RepaintClientArea()
{
    repaint(0, 0, width() - m_pScrollBar->width(), height());
}

void CHexEdit::LoadCursor()
{
    const QPixmap image(QStringLiteral(":/cursors/HEXEDIT.png"));
    if (image.isNull())
        return;
    // A negative hot spot makes QCursor use the middle of the image, which is the result when the
    // JSON file or one of its values is missing. Without the image, the usual cursor stays.
    int hotX = -1;
    int hotY = -1;
    QFile hotSpot(QStringLiteral(":/cursors/HEXEDIT.json"));
    if (hotSpot.open(QIODevice::ReadOnly)) {
        const QJsonObject spot = QJsonDocument::fromJson(hotSpot.readAll()).object();
        hotX = spot.value(QStringLiteral("hotX")).toInt(-1);
        hotY = spot.value(QStringLiteral("hotY")).toInt(-1);
    }
    setCursor(QCursor(image, hotX, hotY));
}
