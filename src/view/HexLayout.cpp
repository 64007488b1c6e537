/*
 * Turns bytes and their attribute words into coloured runs and plain text, and turns points,
 * movement keys and typed codes into caret positions or new byte values. No state is kept here:
 * results are returned, or written to the caller's arrays and caret. Painting takes the caret from
 * the attribute bits, while moving and typing take it from a CHexCaret, so the caller must keep
 * the two in step. Bytes after the last whole line are neither drawn nor reachable. Undo depends
 * on the value that typing saved in the attribute word.
 */
#include "view/HexLayout.h"

#include "base/ExtString.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <optional>

namespace {

// CaretChar is the high and low bits together, so the masked field is compared as a whole; testing
// single bits would confuse the modes. A caret on one digit also lights the character, and a caret
// on the character lights both digits.
bool IsCaretOn(std::uint32_t attr, HexCellPart part)
{
    const std::uint32_t caret = attr & HexAttr::CaretMask;
    switch (part) {
    case HexCellPart::HighDigit: return caret == HexAttr::CaretHigh || caret == HexAttr::CaretChar;
    case HexCellPart::LowDigit: return caret == HexAttr::CaretLow || caret == HexAttr::CaretChar;
    case HexCellPart::Character: return caret != 0;
    }
    return false;
}

// The colours of a byte's cells where the caret is not.
CHexCellColors PlainColors(std::uint32_t attr, const CHexStyle& style)
{
    CHexCellColors colors;
    // A changed byte stays red even in a read-only dump, as that test comes first.
    colors.text = (attr & HexAttr::Changed) ? HexColor::Red : style.readOnly ? HexColor::DarkGreen : HexColor::Black;
    colors.background = (attr & HexAttr::Selected) ? HexColor::Green : style.normalBackground;
    return colors;
}

// Expects 0 to 15; callers pass one half of a byte.
char16_t HexDigit(unsigned value)
{
    return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10);
}

std::optional<unsigned> DigitValue(std::uint8_t code)
{
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code >= 'A' && code <= 'F')
        return code - 'A' + 10;
    if (code >= 'a' && code <= 'f')
        return code - 'a' + 10;
    return std::nullopt;
}

// Collects cells into runs of equal colours.
class CRunBuilder
{
public:
    explicit CRunBuilder(std::vector<CHexRun>& runs) : m_runs(runs) {}

    void Add(int column, char16_t character, const CHexCellColors& colors)
    {
        if (!m_runs.empty()) {
            CHexRun& last = m_runs.back();
            // Each character fills one column, so start plus length is the next free column: a run
            // at column 6 holding "4E" takes a cell at column 8 if the colours match. A gap or
            // another colour starts a new run.
            if (last.colors == colors && last.column + last.text.size() == column) {
                last.text.append(QChar(character));
                return;
            }
        }
        m_runs.push_back(CHexRun{column, QString(QChar(character)), colors});
    }

    void AddText(int column, const QString& text, const CHexCellColors& colors)
    {
        for (qsizetype i = 0; i < text.size(); ++i)
            Add(column + static_cast<int>(i), text.at(i).unicode(), colors);
    }

private:
    std::vector<CHexRun>& m_runs;
};

}  // namespace

CHexCellColors CellColors(std::uint32_t attr, HexCellPart part, const CHexStyle& style)
{
    if (!style.showCaret || !IsCaretOn(attr, part))
        return PlainColors(attr, style);
    const std::uint32_t caret = attr & HexAttr::CaretMask;
    CHexCellColors colors;
    colors.text = (attr & HexAttr::Changed) ? HexColor::Red : HexColor::White;
    // The cells of the area being typed in are black and their counterparts in the other area
    // grey, which shows where the next key will go.
    if (part == HexCellPart::Character)
        colors.background = caret == HexAttr::CaretChar ? HexColor::Black : HexColor::Grey;
    else
        colors.background = caret == HexAttr::CaretChar ? HexColor::Grey : HexColor::Black;
    return colors;
}

CHexCellColors OffsetColors(const CHexStyle& style)
{
    return {HexColor::Blue, style.normalBackground};
}

char16_t DumpCharacter(std::uint8_t byte)
{
    if (byte == 0)
        return u' ';
    // Control codes are replaced before the code page is asked, so a tab or line break in the data
    // cannot upset the columns or split a clipboard line.
    if (byte < 32)
        return u'.';
    return CodePage::ToUnicode(byte);
}

QString OffsetText(int offset, bool hexadecimal)
{
    const int base = hexadecimal ? 16 : 10;
    return CExtString().FormatNumber(static_cast<std::uint32_t>(offset), base, CHexLayout::kOffsetChars, true);
}

QString ClipboardText(const std::uint8_t* data, int dataSize, int bytesPerLine)
{
    if (bytesPerLine <= 0)
        return {};
    const int lines = dataSize / bytesPerLine;
    QString text;
    // The 15 fixed characters are eleven for the offsets, two tabs and CR LF; each byte adds two
    // digits, a blank and a character. With 16 bytes a line is 79 long.
    text.reserve(lines * (4 * bytesPerLine + 15));
    for (int line = 0; line < lines; ++line) {
        const int offset = line * bytesPerLine;
        const std::uint8_t* bytes = data + offset;
        text += OffsetText(offset, true);
        text += u'-';
        text += OffsetText(offset, false);
        text += u'\t';
        for (int i = 0; i < bytesPerLine; ++i) {
            text += QChar(HexDigit(bytes[i] >> 4));
            text += QChar(HexDigit(bytes[i] & 0x0F));
            text += u' ';
        }
        text += u'\t';
        for (int i = 0; i < bytesPerLine; ++i)
            text += QChar(DumpCharacter(bytes[i]));
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString AccessibleDumpText(const std::uint8_t* data, int dataSize, int bytesPerLine)
{
    // A data byte 0x0D is already a dot in the text, so this takes out just the line ends'
    // carriage returns.
    return ClipboardText(data, dataSize, bytesPerLine).remove(u'\r');
}

int AccessibleCaretIndex(int caretOffset, int bytesPerLine, bool inCharacters, bool lowDigit)
{
    if (bytesPerLine <= 0)
        return 0;
    // "00010-00016", a tab, three cells a byte, a tab, a character a byte, a line feed.
    constexpr int kOffsets = 11;
    const int lineLength = kOffsets + 1 + 3 * bytesPerLine + 1 + bytesPerLine + 1;
    const int line = caretOffset / bytesPerLine;
    const int column = caretOffset % bytesPerLine;
    const int inLine = inCharacters ? kOffsets + 1 + 3 * bytesPerLine + 1 + column
                                    : kOffsets + 1 + 3 * column + (lowDigit ? 1 : 0);
    return line * lineLength + inLine;
}

QString CaretByteText(int caretOffset, std::uint8_t byte)
{
    // Bytes the dump shows as a blank or a dot are named, not spoken as punctuation.
    const QString character = byte == 0                      ? QStringLiteral("null")
                              : byte < 0x20 || byte == 0x7F ? QStringLiteral("control")
                                                            : QString(QChar(DumpCharacter(byte)));
    // The digits are made upper case before they are inserted, so the "0x" prefixes stay lower
    // case; byte 10 reads 0x0A.
    return QStringLiteral("offset 0x%1, 0x%2, %3")
        .arg(QString::number(caretOffset, 16).toUpper())
        .arg(QString::number(byte, 16).toUpper().rightJustified(2, u'0'))
        .arg(character);
}

CHexGaps CHexLayout::GapsFor(int width, int scrollBarWidth, int charWidth, int bytesPerLine)
{
    // Keeps the division below valid when no character width is known yet.
    const int cell = std::max(charWidth, 1);
    // With width 660, scroll bar 16, character width 8 and 16 bytes, 88 units are left, or 11
    // cells: 7 go before the characters and 4 after the offset. A control too narrow makes this
    // negative, and the minimums below take over.
    const int spare = (width - 4 - scrollBarWidth - (kOffsetChars + 4 * bytesPerLine) * cell) / cell;
    CHexGaps gaps;
    gaps.beforeChars = 2 * spare / 3;
    gaps.afterAddress = spare - gaps.beforeChars;
    gaps.afterAddress = std::max(gaps.afterAddress, 1);
    gaps.beforeChars = std::max(gaps.beforeChars, 2);
    return gaps;
}

int CHexLayout::MaxTopLine() const
{
    // A dump shorter than the view gives 0, which also keeps the bounds in ClampTopLine in order,
    // as std::clamp requires.
    return std::max(LineCount() - visibleLines, 0);
}

int CHexLayout::ClampTopLine(int line) const
{
    return std::clamp(line, 0, MaxTopLine());
}

int CHexLayout::FollowCaret(int caretLine) const
{
    int top = topLine;
    if (caretLine < top)
        --top;
    else if (caretLine >= top + visibleLines)
        ++top;
    return ClampTopLine(top);
}

// Needs a charWidth and lineHeight above 0, as both are divisors. The caret in the result counts
// only for the two data zones; points in the gap or right of the characters keep the default zone,
// Outside.
CHexHit CHexLayout::HitTest(int x, int y) const
{
    CHexHit hit;
    const int start = ColumnX(HexColumn());
    if (x < start) {
        hit.zone = HexZone::Offset;
        return hit;
    }
    const int d = x - start;
    const int line = topLine + y / lineHeight;
    const int hexWidth = 3 * bytesPerLine * charWidth;
    const int gapWidth = gaps.beforeChars * charWidth;
    int byteInLine = 0;
    if (d > 0 && d < hexWidth) {
        const int cell = d / charWidth;
        // Taking away one cell per full byte leaves a running digit number, even for high and odd
        // for low. The blank after a byte thus counts as the next byte's high digit: cells 2 and 3
        // both give k = 2, byte 1. A line's last blank leads to the first byte of the next line.
        const int k = cell - d / (3 * charWidth);
        byteInLine = k / 2;
        hit.caret.mode = (k % 2) ? HexAttr::CaretLow : HexAttr::CaretHigh;
        hit.zone = HexZone::HexDigits;
    } else if (d > gapWidth + hexWidth && d < gapWidth + hexWidth + bytesPerLine * charWidth) {
        byteInLine = (d - gapWidth - hexWidth) / charWidth;
        hit.caret.mode = HexAttr::CaretChar;
        hit.zone = HexZone::Characters;
    } else {
        return hit;
    }
    const int offset = line * bytesPerLine + byteInLine;
    // Division rounds towards zero, so a point slightly above the client area would pass for the
    // top line without the test of y.
    if (y < 0 || line >= LineCount() || offset > ByteCount()) {
        hit.zone = HexZone::Outside;
        return hit;
    }
    // Only the blank cell after the last byte reaches one byte past the data.
    hit.caret.offset = std::min(offset, LastByte());
    return hit;
}

std::vector<CHexRun> CHexLayout::LineRuns(int line, const std::uint8_t* data, const std::uint32_t* attr,
                                          bool hexAddresses, const CHexStyle& style) const
{
    std::vector<CHexRun> runs;
    // Stops before data and attr are read; both must hold at least ByteCount() entries.
    if (line < 0 || line >= LineCount())
        return runs;
    CRunBuilder builder(runs);
    const int first = line * bytesPerLine;
    const CHexCellColors offsetColors = OffsetColors(style);
    builder.AddText(0, OffsetText(first, hexAddresses), offsetColors);
    builder.AddText(kOffsetChars, QString(gaps.afterAddress, u' '), offsetColors);
    for (int i = 0; i < bytesPerLine; ++i) {
        const std::uint8_t byte = data[first + i];
        const std::uint32_t a = attr[first + i];
        const int column = HexColumn() + 3 * i;
        builder.Add(column, HexDigit(byte >> 4), CellColors(a, HexCellPart::HighDigit, style));
        builder.Add(column + 1, HexDigit(byte & 0x0F), CellColors(a, HexCellPart::LowDigit, style));
        // The blank between two selected bytes stays green, so a selection reads as one band.
        CHexCellColors blank = PlainColors(a, style);
        const bool bandGoesOn =
            i + 1 < bytesPerLine && (a & HexAttr::Selected) && (attr[first + i + 1] & HexAttr::Selected);
        if (!bandGoesOn)
            blank.background = style.normalBackground;
        builder.Add(column + 2, u' ', blank);
    }
    const CHexCellColors gapColors{HexColor::Black, style.normalBackground};
    builder.AddText(HexColumn() + 3 * bytesPerLine, QString(gaps.beforeChars, u' '), gapColors);
    for (int i = 0; i < bytesPerLine; ++i)
        builder.Add(CharColumn() + i, DumpCharacter(data[first + i]),
                    CellColors(attr[first + i], HexCellPart::Character, style));
    return runs;
}

// Works out the new caret and top line without changing the layout; the caller applies them. A
// move blocked at an edge still reports caretMoved as true. Needs bytesPerLine above 0 for the
// arrow keys.
CHexMoveResult ApplyMove(const CHexLayout& layout, const CHexCaret& caret, HexMove move)
{
    CHexMoveResult result{caret, layout.topLine, true, HexFocusMove::None};
    CHexCaret& next = result.caret;
    const int bpl = layout.bytesPerLine;
    const int last = layout.LastByte();
    const bool inChars = caret.mode == HexAttr::CaretChar;
    switch (move) {
    case HexMove::PageUp:
    case HexMove::PageDown:
        // Scrolls the view by one line and leaves the caret where it is, possibly out of view.
        result.caretMoved = false;
        result.topLine = layout.ClampTopLine(layout.topLine + (move == HexMove::PageUp ? -1 : 1));
        return result;
    case HexMove::SwitchArea:
        next.mode = inChars ? HexAttr::CaretHigh : HexAttr::CaretChar;
        return result;
    case HexMove::Tab:
        if (inChars) {
            result.caretMoved = false;
            result.focus = HexFocusMove::Next;
        } else {
            next.mode = HexAttr::CaretChar;
        }
        return result;
    case HexMove::BackTab:
        if (inChars) {
            next.mode = HexAttr::CaretHigh;
        } else {
            result.caretMoved = false;
            result.focus = HexFocusMove::Previous;
        }
        return result;
    case HexMove::Home:
        next.offset = 0;
        // Home and End set the top line themselves, since FollowCaret would scroll only one line.
        result.topLine = 0;
        return result;
    case HexMove::End:
        next.offset = last;
        result.topLine = layout.MaxTopLine();
        return result;
    case HexMove::Up:
        if (caret.offset >= bpl)
            next.offset -= bpl;
        break;
    case HexMove::Down:
        // Without a byte in the same column one line down, the caret stays put.
        if (caret.offset + bpl <= last)
            next.offset += bpl;
        break;
    case HexMove::Left:
        // Digits are walked one at a time: from the high digit of byte 5, Left goes to the low
        // digit of byte 4. On the high digit of byte 0 it goes to that byte's own low digit. In
        // the character area each step is a whole byte.
        if (caret.mode == HexAttr::CaretLow) {
            next.mode = HexAttr::CaretHigh;
        } else if (caret.offset > 0) {
            --next.offset;
            if (!inChars)
                next.mode = HexAttr::CaretLow;
        } else if (!inChars) {
            next.mode = HexAttr::CaretLow;
        }
        break;
    case HexMove::Right:
        if (caret.mode == HexAttr::CaretHigh) {
            next.mode = HexAttr::CaretLow;
        } else if (caret.offset < last) {
            ++next.offset;
            if (!inChars)
                next.mode = HexAttr::CaretHigh;
        } else if (!inChars) {
            // On the last byte's low digit, Right returns to its high digit, mirroring Left on
            // byte 0.
            next.mode = HexAttr::CaretHigh;
        }
        break;
    }
    result.topLine = layout.FollowCaret(next.offset / bpl);
    return result;
}

bool ApplyTyping(const CHexLayout& layout, std::uint8_t* data, std::uint32_t* attr, CHexCaret& caret,
                 std::uint8_t code)
{
    // The caret must be on a byte from 0 to LastByte(), as the index is not checked here.
    std::uint8_t& byte = data[caret.offset];
    std::uint32_t& a = attr[caret.offset];
    const std::uint8_t before = byte;
    CHexCaret next = caret;
    if (caret.mode == HexAttr::CaretChar) {
        byte = code;
        next.offset = std::min(caret.offset + 1, layout.LastByte());
    } else {
        const std::optional<unsigned> digit = DigitValue(code);
        if (!digit)
            return false;
        if (caret.mode == HexAttr::CaretHigh) {
            // Replaces one half and keeps the other: typing A on the high digit of 0x4E gives
            // 0xAE.
            byte = static_cast<std::uint8_t>((*digit << 4) | (byte & 0x0F));
            next.mode = HexAttr::CaretLow;
        } else {
            byte = static_cast<std::uint8_t>((byte & 0xF0) | *digit);
            next.mode = HexAttr::CaretHigh;
            // On the last byte the caret returns to the high digit of the same byte, so further
            // typing overwrites it.
            next.offset = std::min(caret.offset + 1, layout.LastByte());
        }
    }
    // Saves only at the first change, so typing A and then 1 over 0x4E gives 0xA1 but still keeps
    // 0x4E for undo. The caret and selection bits are left alone.
    if (!(a & HexAttr::Changed))
        a = (a & ~(0xFFu << HexAttr::kSavedValueShift)) | (std::uint32_t{before} << HexAttr::kSavedValueShift);
    a |= HexAttr::Changed;
    caret = next;
    return true;
}

void UndoChanges(std::uint8_t* data, std::uint32_t* attr, int count)
{
    for (int i = 0; i < count; ++i) {
        // Unmarked bytes are skipped because their saved bits may be unset or stale. Clearing the
        // mark makes the next typing save a fresh value; caret and selection bits survive.
        if (attr[i] & HexAttr::Changed) {
            data[i] = HexAttr::SavedValue(attr[i]);
            attr[i] &= ~HexAttr::Changed;
        }
    }
}
