// The window-free rules of the hex dump: gaps, hit test, cell colours, the caret
// movement keys, typing over a byte, undo, the dump characters and the clipboard text.
#include "support/QtPrint.h"
#include "view/HexLayout.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

namespace {

// A 512-byte sector on 16-byte lines, 20 lines in view, cells of 10 x 20 pixels and
// gaps of 2 and 4 characters: the hexadecimal area starts at x = 2 + 7 * 10 = 72, the
// character area at 72 + 480 + 40 = 592.
CHexLayout SectorLayout(int topLine = 0, int visibleLines = 20)
{
    CHexLayout layout;
    // 512 bytes on 16-byte lines make 32 lines. With 20 of them in view the last top line is 32 -
    // 20 = 12, which is why the cases at the end of the data use a top line of 12.
    layout.bytesPerLine = 16;
    layout.dataSize = 512;
    layout.visibleLines = visibleLines;
    layout.charWidth = 10;
    layout.lineHeight = 20;
    // The gaps are set by hand instead of through GapsFor, so the pixel and column positions in
    // these tests do not depend on a window width.
    layout.gaps = CHexGaps{2, 4};
    layout.topLine = topLine;
    return layout;
}

// The same constants serve twice: as the mode of a CHexCaret and as bits in a byte's attribute
// word. The case labels below call them mode 2, 4 and 6, in this order.
constexpr std::uint32_t kHigh = HexAttr::CaretHigh;
constexpr std::uint32_t kLow = HexAttr::CaretLow;
constexpr std::uint32_t kChar = HexAttr::CaretChar;

// A line needs 69 cells for 16 bytes: 5 for the offset, 16 * 3 for the digits with their blanks,
// and 16 characters. What is left is split between the two gaps in whole cells. With 10 spare
// cells, two thirds is 6 after rounding down, and the other 4 follow the address. The minimums of
// 1 and 2 hold even when the line no longer fits.
TEST(HexLayoutTest, GapsShareTheSpareCellsWithMinimums)
{
    struct Case { int width, scrollBar, charWidth, afterAddress, beforeChars; };
    // Width = 4 + scroll bar + 69 cells + spare cells (16 bytes per line).
    const Case cases[] = {
        {4 + 16 + 690 + 60, 16, 10, 2, 4},   // 6 spare: two thirds before the characters
        {4 + 16 + 690 + 100, 16, 10, 4, 6},  // 10 spare
        {4 + 16 + 690 + 19, 16, 10, 1, 2},   // 1.9 spare counts as 1: both minimums
        {4 + 16 + 690, 16, 10, 1, 2},        // no spare cell
        {300, 16, 10, 1, 2},                 // narrower than a line
        {4 + 17 + 483 + 63, 17, 7, 3, 6},    // 9 spare of 7-pixel cells
    };
    for (const Case& c : cases) {
        const CHexGaps gaps = CHexLayout::GapsFor(c.width, c.scrollBar, c.charWidth, 16);
        EXPECT_EQ(gaps.afterAddress, c.afterAddress) << "width " << c.width;
        EXPECT_EQ(gaps.beforeChars, c.beforeChars) << "width " << c.width;
    }
}

// The scroll range is the line count less the lines in view, held at 0: 32 - 40 would give -8.
// Data that does not fill a line is left out of both the line count and the last byte, so 520
// bytes still end at byte 511 and the caret has no position on the other 8.
TEST(HexLayoutTest, LineCountAndScrollRange)
{
    EXPECT_EQ(SectorLayout().LineCount(), 32);
    EXPECT_EQ(SectorLayout().MaxTopLine(), 12);
    EXPECT_EQ(SectorLayout(0, 40).MaxTopLine(), 0);  // more room than data
    CHexLayout partial = SectorLayout();
    partial.dataSize = 520;  // whole lines only
    EXPECT_EQ(partial.LineCount(), 32);
    EXPECT_EQ(partial.LastByte(), 511);
    EXPECT_EQ(SectorLayout().ClampTopLine(-3), 0);
    EXPECT_EQ(SectorLayout().ClampTopLine(30), 12);
}

TEST(HexLayoutTest, HitTest)
{
    struct Case { const char* what; int top; int x, y; HexZone zone; int offset; std::uint32_t mode; };
    // The edges are tested on purpose. Both areas leave out their first pixel, so d = 0 and d =
    // 520 hit nothing while d = 1 and d = 521 do. On the right, d = 679 is still character 15 and
    // d = 680 is outside. The offset zone runs up to x = 71 and so takes in the gap after the
    // address.
    const Case cases[] = {
        {"offset column", 0, 71, 5, HexZone::Offset, 0, 0},
        {"offset column, left edge", 0, 0, 5, HexZone::Offset, 0, 0},
        {"first pixel of the digits (d = 0)", 0, 72, 5, HexZone::Outside, 0, 0},
        {"high digit of byte 0", 0, 73, 5, HexZone::HexDigits, 0, kHigh},
        {"low digit of byte 0", 0, 82, 5, HexZone::HexDigits, 0, kLow},
        {"blank after byte 0 selects byte 1", 0, 92, 5, HexZone::HexDigits, 1, kHigh},
        {"high digit of byte 1", 0, 102, 5, HexZone::HexDigits, 1, kHigh},
        {"low digit of byte 1", 0, 112, 19, HexZone::HexDigits, 1, kLow},
        {"second line", 0, 112, 20, HexZone::HexDigits, 17, kLow},
        {"row 3 below top line 2", 2, 73, 65, HexZone::HexDigits, 80, kHigh},
        {"low digit of byte 15", 0, 72 + 460, 5, HexZone::HexDigits, 15, kLow},
        {"blank after a line's last byte selects the next line", 0, 72 + 475, 5, HexZone::HexDigits, 16, kHigh},
        {"blank after the very last byte keeps the last byte", 12, 72 + 475, 19 * 20 + 5, HexZone::HexDigits, 511,
         kHigh},
        {"gap before the characters", 0, 72 + 480, 5, HexZone::Outside, 0, 0},
        {"left edge of the character area (strict)", 0, 72 + 520, 5, HexZone::Outside, 0, 0},
        {"character of byte 0", 0, 72 + 521, 5, HexZone::Characters, 0, kChar},
        {"character of byte 15", 0, 72 + 679, 5, HexZone::Characters, 15, kChar},
        {"character of the last byte", 12, 72 + 679, 19 * 20, HexZone::Characters, 511, kChar},
        {"right of the characters", 0, 72 + 680, 5, HexZone::Outside, 0, 0},
    };
    for (const Case& c : cases) {
        const CHexHit hit = SectorLayout(c.top).HitTest(c.x, c.y);
        EXPECT_EQ(hit.zone, c.zone) << c.what;
        // Only these two zones select a byte. In the other rows offset and mode are fillers, and
        // the caret of the hit is not compared.
        if (c.zone == HexZone::HexDigits || c.zone == HexZone::Characters) {
            EXPECT_EQ(hit.caret.offset, c.offset) << c.what;
            EXPECT_EQ(hit.caret.mode, c.mode) << c.what;
        }
    }
}

TEST(HexLayoutTest, LinesPastTheDataHitNothing)
{
    const CHexLayout roomy = SectorLayout(0, 40);
    EXPECT_EQ(roomy.HitTest(73, 31 * 20 + 5).caret.offset, 496);
    EXPECT_EQ(roomy.HitTest(73, 32 * 20 + 5).zone, HexZone::Outside);
    EXPECT_EQ(roomy.HitTest(72 + 521, 39 * 20).zone, HexZone::Outside);
    EXPECT_EQ(roomy.HitTest(10, 39 * 20).zone, HexZone::Offset);
    EXPECT_TRUE(roomy.LineRuns(32, nullptr, nullptr, false, CHexStyle::Print(false)).empty());
}

// Text and background are chosen separately. A changed byte is red even under the caret; otherwise
// a caret cell has white text, and read-only text is green. The cell that has the caret is black,
// and its counterpart in the other area is grey: a digit caret greys the character, a character
// caret greys both digits. The other digit of a digit caret keeps its usual colours, selection
// included.
TEST(HexLayoutTest, CellColors)
{
    // Colours are written as 0xRRGGBB. This one is none of the fixed colours in the table, so a
    // background equal to it must have come from the style.
    constexpr HexRgb face = 0xD4D0C8;
    const CHexStyle screen = CHexStyle::Screen(face, false);
    const CHexStyle readOnly = CHexStyle::Screen(face, true);
    // The printed style ignores the caret bits: a selected byte under the caret is plain black on
    // green, and a changed one is red on white. Selection and change marks still show on paper.
    const CHexStyle paper = CHexStyle::Print(false);
    using P = HexCellPart;
    constexpr std::uint32_t changed = HexAttr::Changed;
    constexpr std::uint32_t selected = HexAttr::Selected;
    struct Case { const char* what; std::uint32_t attr; P part; CHexStyle style; HexRgb text, background; };
    const Case cases[] = {
        {"plain digit", 0, P::HighDigit, screen, 0x000000, face},
        {"plain character", 0, P::Character, screen, 0x000000, face},
        {"changed digit", changed, P::LowDigit, screen, 0xFF0000, face},
        {"read-only digit", 0, P::HighDigit, readOnly, 0x007F00, face},
        {"read-only character", 0, P::Character, readOnly, 0x007F00, face},
        {"selected digit", selected, P::HighDigit, screen, 0x000000, 0x00FF00},
        {"selected changed character", selected | changed, P::Character, screen, 0xFF0000, 0x00FF00},
        {"mode 2: high digit", kHigh, P::HighDigit, screen, 0xFFFFFF, 0x000000},
        {"mode 2: low digit stays plain", kHigh, P::LowDigit, screen, 0x000000, face},
        {"mode 2: character on grey", kHigh, P::Character, screen, 0xFFFFFF, 0x7F7F7F},
        {"mode 4: low digit", kLow, P::LowDigit, screen, 0xFFFFFF, 0x000000},
        {"mode 4: high digit stays plain", kLow | selected, P::HighDigit, screen, 0x000000, 0x00FF00},
        {"mode 4: character on grey", kLow, P::Character, screen, 0xFFFFFF, 0x7F7F7F},
        {"mode 6: digits on grey", kChar, P::HighDigit, screen, 0xFFFFFF, 0x7F7F7F},
        {"mode 6: low digit on grey", kChar, P::LowDigit, screen, 0xFFFFFF, 0x7F7F7F},
        {"mode 6: character on black", kChar, P::Character, screen, 0xFFFFFF, 0x000000},
        {"changed caret digit", kHigh | changed, P::HighDigit, screen, 0xFF0000, 0x000000},
        {"changed caret character", kChar | changed, P::Character, screen, 0xFF0000, 0x000000},
        {"read-only caret digit", kHigh, P::HighDigit, readOnly, 0xFFFFFF, 0x000000},
        {"paper: white background", 0, P::HighDigit, paper, 0x000000, 0xFFFFFF},
        {"paper: no caret", kChar | selected, P::Character, paper, 0x000000, 0x00FF00},
        {"paper: changed", kHigh | changed, P::HighDigit, paper, 0xFF0000, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        const CHexCellColors colors = CellColors(c.attr, c.part, c.style);
        EXPECT_EQ(colors.text, c.text) << c.what;
        EXPECT_EQ(colors.background, c.background) << c.what;
    }
    // The offset column takes no attribute. It is blue on the background of the style, which is
    // the face colour on screen and white on paper.
    EXPECT_EQ(OffsetColors(screen), (CHexCellColors{0x0000FF, face}));
    EXPECT_EQ(OffsetColors(paper), (CHexCellColors{0x0000FF, 0xFFFFFF}));
}

// The fourth argument of LineRuns picks the number base of the offset column. Both forms are
// padded with zeros to five digits, so the columns to the right stay in place whichever base is
// used.
TEST(HexLayoutTest, OffsetsReadDecimalOrHexadecimal)
{
    const std::array<std::uint8_t, 512> data{};
    const std::array<std::uint32_t, 512> attr{};
    const CHexLayout layout = SectorLayout();
    const char* decimal[] = {"00000", "00016", "00032"};
    const char* hexadecimal[] = {"00000", "00010", "00020"};
    for (int line = 0; line < 3; ++line) {
        // Only the first five characters are compared, so the test does not depend on whether the
        // first run also holds the blanks of the gap.
        EXPECT_EQ(layout.LineRuns(line, data.data(), attr.data(), false, CHexStyle::Print(false)).front().text.left(5),
                  QString::fromLatin1(decimal[line]));
        EXPECT_EQ(layout.LineRuns(line, data.data(), attr.data(), true, CHexStyle::Print(false)).front().text.left(5),
                  QString::fromLatin1(hexadecimal[line]));
    }
    EXPECT_EQ(OffsetText(496, false), QStringLiteral("00496"));
    EXPECT_EQ(OffsetText(496, true), QStringLiteral("001F0"));
}

// The text of a whole line, rebuilt from its runs, and the colours of one column.
QString LineText(const std::vector<CHexRun>& runs)
{
    QString text;
    for (const CHexRun& run : runs) {
        // Each run has to start exactly where the text so far ends. This catches a gap, an overlap
        // or a wrong order of runs, which joining the texts alone would hide.
        EXPECT_EQ(run.column, text.size());
        text += run.text;
    }
    return text;
}

// Finds the run whose half-open range, from its column up to but not including column plus length,
// holds the asked column.
CHexCellColors ColorsAt(const std::vector<CHexRun>& runs, int column)
{
    for (const CHexRun& run : runs)
        if (column >= run.column && column < run.column + run.text.size())
            return run.colors;
    // The failure is recorded without leaving the function, since a value must still be returned.
    // The test therefore fails even if the default colours happen to match the expected ones.
    ADD_FAILURE() << "no cell at column " << column;
    return {};
}

TEST(HexLayoutTest, LineRunsLayTheLineOut)
{
    std::array<std::uint8_t, 512> data{};
    std::array<std::uint32_t, 512> attr{};
    const char* text = "Sector-dump OK!";
    // The text fills 15 bytes. The sixteenth gets 0xC8, so the line also holds a byte outside
    // ASCII, whose character is appended to the expected text as a QChar.
    for (int i = 0; i < 15; ++i)
        data[16 + i] = static_cast<std::uint8_t>(text[i]);
    data[31] = 0xC8;
    attr[18] = HexAttr::Selected;
    attr[19] = HexAttr::Selected;
    attr[20] = HexAttr::Selected | HexAttr::Changed;
    const auto runs = SectorLayout().LineRuns(1, data.data(), attr.data(), false, CHexStyle::Print(false));
    const QString expected = QStringLiteral("00016  53 65 63 74 6F 72 2D 64 75 6D 70 20 4F 4B 21 C8     Sector-dump OK!");
    EXPECT_EQ(LineText(runs), expected + QChar(0x00C8));
    // Byte 2 of the line: digits at columns 13, 14, blank at 15.
    EXPECT_EQ(ColorsAt(runs, 13).background, HexColor::Green);
    // The blank after a byte is coloured as selected only when the next byte is selected too.
    // Bytes 2 to 4 are selected, so column 15 is green, while column 21 after byte 4 stays white
    // and the mark ends with the last digit.
    EXPECT_EQ(ColorsAt(runs, 15).background, HexColor::Green);  // between two selected bytes
    EXPECT_EQ(ColorsAt(runs, 19).text, HexColor::Red);          // byte 4, changed
    EXPECT_EQ(ColorsAt(runs, 21).background, HexColor::White);  // after the last selected byte
    EXPECT_EQ(ColorsAt(runs, 59 + 2).background, HexColor::Green);
    EXPECT_EQ(ColorsAt(runs, 0).text, HexColor::Blue);
}

// Byte 0 shows as a blank and the other control codes below 32 as a dot. Upper values follow
// Windows-1252, not Latin-1: 0x80 is the euro sign and 0x9C the oe ligature, where Latin-1 has
// control codes. From 0xA0 on the two sets agree, as with 200, 0xE9 and 0xFF.
TEST(HexLayoutTest, DumpCharacters)
{
    struct Case { std::uint8_t byte; char16_t shown; };
    const Case cases[] = {
        {0, u' '}, {1, u'.'}, {7, u'.'}, {13, u'.'}, {31, u'.'}, {32, u' '}, {'A', u'A'}, {'~', u'~'},
        {0x80, u'\u20AC'}, {0x9C, u'\u0153'}, {200, u'\u00C8'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DumpCharacter(c.byte), c.shown) << "byte " << int(c.byte);
}

// Each line has the offset in hexadecimal and in decimal, a tab, the digits with a blank after
// every byte, a tab, the characters, and CR LF. Of the 40 bytes only the first 32 are written out;
// the 8 of the unfinished third line are dropped.
TEST(HexLayoutTest, ClipboardTextFormat)
{
    std::array<std::uint8_t, 40> data{};  // two whole lines and a partial one
    for (int i = 0; i < 16; ++i)
        data[16 + i] = static_cast<std::uint8_t>('A' + i);
    data[0] = 0;
    data[1] = 7;
    data[2] = 200;
    data[3] = 'z';
    // A mark in the unfinished line: if that line were written, the X at byte 36 would appear in
    // the text.
    data[36] = 'X';
    const QString text = ClipboardText(data.data(), static_cast<int>(data.size()), 16);
    const QString expected = QStringLiteral(
                                 "00000-00000\t00 07 C8 7A 00 00 00 00 00 00 00 00 00 00 00 00 \t .")
                             + QChar(0x00C8) + QStringLiteral("z            \r\n")
                             + QStringLiteral("00010-00016\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 "
                                              "\tABCDEFGHIJKLMNOP\r\n");
    EXPECT_EQ(text, expected);
    // Splitting takes away the two characters of CR LF, so they are added back. A byte needs 4
    // characters, three in the digits and one in the character part. The other 15 are 11 for the
    // two offsets and their dash, 2 tabs and CR LF: 4 * 16 + 15 = 79.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        EXPECT_EQ(line.size() + 2, 4 * 16 + 15);
}

TEST(HexLayoutTest, ClipboardTextOffsetsBothWays)
{
    const std::array<std::uint8_t, 512> data{};
    const QStringList lines = ClipboardText(data.data(), 512, 16).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // This has to stop the test on a mismatch, because the lines below are read by index up to 31.
    ASSERT_EQ(lines.size(), 32);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("00010-00016\t")));
    EXPECT_TRUE(lines[10].startsWith(QStringLiteral("000A0-00160\t")));
    EXPECT_TRUE(lines[31].startsWith(QStringLiteral("001F0-00496\t")));
}

// One key press: the caret and top line before it, then what must hold after it.
struct MoveCase
{
    const char* what;
    HexMove move;
    int offset;
    std::uint32_t mode;
    int top;
    int expectedOffset;
    std::uint32_t expectedMode;
    int expectedTop;
    bool moved;
    // Differs from None only when TAB leaves from the characters or SHIFT+TAB leaves from a digit.
    HexFocusMove focus;
};

TEST(HexLayoutTest, CaretMovementKeys)
{
    using M = HexMove;
    constexpr auto none = HexFocusMove::None;
    const MoveCase cases[] = {
        {"LEFT: low to high digit", M::Left, 5, kLow, 0, 5, kHigh, 0, true, none},
        {"LEFT: high digit to the previous low digit", M::Left, 5, kHigh, 0, 4, kLow, 0, true, none},
        {"LEFT: back over the line start", M::Left, 16, kHigh, 0, 15, kLow, 0, true, none},
        {"LEFT: at byte 0 the high digit gives the low digit", M::Left, 0, kHigh, 0, 0, kLow, 0, true, none},
        {"LEFT: characters", M::Left, 16, kChar, 0, 15, kChar, 0, true, none},
        {"LEFT: character area stays on byte 0", M::Left, 0, kChar, 0, 0, kChar, 0, true, none},
        {"RIGHT: high to low digit", M::Right, 5, kHigh, 0, 5, kLow, 0, true, none},
        {"RIGHT: low digit to the next high digit", M::Right, 15, kLow, 0, 16, kHigh, 0, true, none},
        {"RIGHT: last byte's low digit gives its high digit", M::Right, 511, kLow, 12, 511, kHigh, 12, true, none},
        {"RIGHT: character area stays on the last byte", M::Right, 511, kChar, 12, 511, kChar, 12, true, none},
        {"RIGHT: characters continue on the next line", M::Right, 15, kChar, 0, 16, kChar, 0, true, none},
        {"UP: same column and digit", M::Up, 36, kLow, 0, 20, kLow, 0, true, none},
        {"UP: stays on line 0", M::Up, 4, kChar, 0, 4, kChar, 0, true, none},
        {"DOWN: same column and digit", M::Down, 20, kHigh, 0, 36, kHigh, 0, true, none},
        {"DOWN: stays on the last line", M::Down, 500, kChar, 12, 500, kChar, 12, true, none},
        {"HOME: byte 0, first page", M::Home, 300, kLow, 9, 0, kLow, 0, true, none},
        {"END: last byte, last page", M::End, 20, kChar, 0, 511, kChar, 12, true, none},
        {"DOWN past the view scrolls one line", M::Down, 19 * 16 + 3, kChar, 0, 20 * 16 + 3, kChar, 1, true, none},
        {"UP above the view scrolls one line", M::Up, 6 * 16, kHigh, 6, 5 * 16, kHigh, 5, true, none},
        {"LEFT above the view scrolls one line", M::Left, 6 * 16, kHigh, 6, 6 * 16 - 1, kLow, 5, true, none},
        {"RIGHT below the view scrolls one line", M::Right, 20 * 16 - 1, kLow, 0, 20 * 16, kHigh, 1, true, none},
        {"a caret far out of view brings the view one line", M::Right, 2, kChar, 9, 3, kChar, 8, true, none},
        {"PAGEDOWN scrolls one line, the caret stays", M::PageDown, 7, kHigh, 5, 7, kHigh, 6, false, none},
        {"PAGEDOWN at the last page", M::PageDown, 7, kHigh, 12, 7, kHigh, 12, false, none},
        {"PAGEUP scrolls one line", M::PageUp, 7, kHigh, 5, 7, kHigh, 4, false, none},
        {"PAGEUP at the top", M::PageUp, 7, kHigh, 0, 7, kHigh, 0, false, none},
        {"CTRL+TAB: characters to the high digit", M::SwitchArea, 9, kChar, 0, 9, kHigh, 0, true, none},
        {"CTRL+TAB: low digit to the characters", M::SwitchArea, 9, kLow, 0, 9, kChar, 0, true, none},
        {"TAB: digit to the characters", M::Tab, 9, kHigh, 0, 9, kChar, 0, true, none},
        {"TAB: leaves from the characters", M::Tab, 9, kChar, 0, 9, kChar, 0, false, HexFocusMove::Next},
        {"SHIFT+TAB: characters to the high digit", M::BackTab, 9, kChar, 0, 9, kHigh, 0, true, none},
        {"SHIFT+TAB: leaves from a digit", M::BackTab, 9, kLow, 0, 9, kLow, 0, false, HexFocusMove::Previous},
    };
    for (const MoveCase& c : cases) {
        // Layout and caret are built anew for each row and passed as temporaries, so no row
        // depends on the one before. Everything the key changes has to come back in the result.
        const CHexMoveResult result = ApplyMove(SectorLayout(c.top), CHexCaret{c.offset, c.mode}, c.move);
        EXPECT_EQ(result.caret.offset, c.expectedOffset) << c.what;
        EXPECT_EQ(result.caret.mode, c.expectedMode) << c.what;
        EXPECT_EQ(result.topLine, c.expectedTop) << c.what;
        EXPECT_EQ(result.caretMoved, c.moved) << c.what;
        EXPECT_EQ(result.focus, c.focus) << c.what;
    }
}

// Holds the sector, its attribute words and the caret that ApplyTyping changes in place.
// GoogleTest builds a new fixture for each test, so every test starts with zeroed data and
// attributes and places the caret itself.
class HexTypingTest : public ::testing::Test
{
protected:
    bool Type(char code)
    {
        // The result tells whether the code was accepted. The cast gives the byte value also where
        // plain char is signed.
        return ApplyTyping(SectorLayout(), data.data(), attr.data(), caret, static_cast<std::uint8_t>(code));
    }

    std::array<std::uint8_t, 512> data{};
    std::array<std::uint32_t, 512> attr{};
    CHexCaret caret;
};

// The first digit replaces the high half and moves the caret to the low one: 0x00, 0x40, then
// 0x41. After the second digit the caret goes on to the high digit of the next byte.
TEST_F(HexTypingTest, TwoDigitsMakeAByte)
{
    caret = {0, kHigh};
    ASSERT_TRUE(Type('4'));
    EXPECT_EQ(caret, (CHexCaret{0, kLow}));
    ASSERT_TRUE(Type('1'));
    EXPECT_EQ(data[0], 0x41);
    EXPECT_EQ(caret, (CHexCaret{1, kHigh}));
    EXPECT_EQ(attr[0], HexAttr::Changed);  // saved value 0 in bits 8-15
    // Starting on the low digit replaces that half alone, so the high half of byte 1 stays 0.
    caret = {1, kLow};
    ASSERT_TRUE(Type('e'));  // lower-case digits count
    EXPECT_EQ(data[1], 0x0E);
}

TEST_F(HexTypingTest, NoDigitChangesNothing)
{
    // A value other than zero, so that a write of 0 for a refused key would be noticed.
    data[3] = 0x5A;
    caret = {3, kHigh};
    for (char code : {'G', 'g', ' ', '\r', 'z'}) {
        EXPECT_FALSE(Type(code)) << code;
        EXPECT_EQ(data[3], 0x5A);
        EXPECT_EQ(attr[3], 0u);
        EXPECT_EQ(caret, (CHexCaret{3, kHigh}));
    }
}

// In the character area a code is stored as it is, even a carriage return, which the digit area
// refuses. The caret goes forward one byte and stays on 511 at the end.
TEST_F(HexTypingTest, CharactersTakeAnyCode)
{
    caret = {510, kChar};
    ASSERT_TRUE(Type('\r'));
    EXPECT_EQ(data[510], 0x0D);
    EXPECT_EQ(caret, (CHexCaret{511, kChar}));
    ASSERT_TRUE(Type('G'));
    EXPECT_EQ(data[511], 'G');
    EXPECT_EQ(caret, (CHexCaret{511, kChar}));  // not beyond the last byte
}

TEST_F(HexTypingTest, LowDigitOfTheLastByteGoesToItsHighDigit)
{
    caret = {511, kLow};
    ASSERT_TRUE(Type('7'));
    EXPECT_EQ(caret, (CHexCaret{511, kHigh}));
}

// Typing sets the change mark and the saved value in the attribute word but leaves the caret and
// selection bits alone. The caret itself goes on to the low digit, while the word still carries
// the high digit mode. The mask keeps the change bits out of the comparison.
TEST_F(HexTypingTest, CaretBitsSurviveTyping)
{
    attr[8] = kHigh | HexAttr::Selected;
    caret = {8, kHigh};
    ASSERT_TRUE(Type('F'));
    EXPECT_EQ(attr[8] & (HexAttr::CaretMask | HexAttr::Selected), kHigh | HexAttr::Selected);
}

// The first change of a byte stores its old value in the attribute word, and undo takes it from
// there. Byte 0 goes 0x10, 0x40, 0x41, 0x91 and must return to 0x10, not to 0x41.
TEST_F(HexTypingTest, UndoRestoresTheValueBeforeTheFirstChange)
{
    data[0] = 0x10;
    data[7] = 0xAB;
    data[300] = 'q';
    caret = {0, kHigh};
    Type('4');
    Type('1');
    // The two digits moved the caret on to byte 1, so it is put back for a second change of the
    // same byte.
    caret = {0, kHigh};
    Type('9');  // a second change keeps the first saved value
    caret = {7, kChar};
    Type('x');
    caret = {300, kLow};
    Type('0');
    // Set after the typing, to show that undo clears the change mark without wiping the rest of
    // the word.
    attr[7] |= HexAttr::Selected;
    EXPECT_EQ(data[0], 0x91);
    UndoChanges(data.data(), attr.data(), 512);
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(data[7], 0xAB);
    EXPECT_EQ(data[300], 'q');
    EXPECT_EQ(attr[0] & HexAttr::Changed, 0u);
    EXPECT_EQ(attr[7] & HexAttr::Selected, HexAttr::Selected);
    EXPECT_EQ(attr[300] & HexAttr::Changed, 0u);
}

}  // namespace
