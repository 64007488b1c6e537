// Window-free arithmetic of the hex dump: where each line and cell lies, which byte a
// point hits, the colours of every cell, the caret movement rules, typing over a byte
// and the clipboard text. The screen painter and the printer of CHexEdit both lay
// their lines out through these functions, so paper and screen show the same dump.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// The attribute word kept for every byte of the dump.
namespace HexAttr {
inline constexpr std::uint32_t Changed = 1;    // the byte was changed
inline constexpr std::uint32_t CaretHigh = 2;  // caret on the high hexadecimal digit
inline constexpr std::uint32_t CaretLow = 4;   // caret on the low hexadecimal digit
inline constexpr std::uint32_t CaretChar = 6;  // caret on the byte in the character area
inline constexpr std::uint32_t CaretMask = 6;
inline constexpr std::uint32_t Selected = 8;   // part of the selection (a search hit)
inline constexpr int kSavedValueShift = 8;     // bits 8-15: the value before the first change

inline std::uint8_t SavedValue(std::uint32_t attr) { return static_cast<std::uint8_t>(attr >> kSavedValueShift); }
}  // namespace HexAttr

// A colour as 0xRRGGBB.
using HexRgb = std::uint32_t;

namespace HexColor {
inline constexpr HexRgb Black = 0x000000;
inline constexpr HexRgb White = 0xFFFFFF;
inline constexpr HexRgb Red = 0xFF0000;
inline constexpr HexRgb Blue = 0x0000FF;
inline constexpr HexRgb Green = 0x00FF00;
inline constexpr HexRgb DarkGreen = 0x007F00;
inline constexpr HexRgb Grey = 0x7F7F7F;
}  // namespace HexColor

struct CHexCellColors
{
    HexRgb text = HexColor::Black;
    HexRgb background = HexColor::White;
    bool operator==(const CHexCellColors&) const = default;
};

// What decides the colours besides the attribute word: the screen shows the caret on
// the button-face colour, paper shows no caret on white.
struct CHexStyle
{
    HexRgb normalBackground = HexColor::White;
    bool readOnly = false;
    bool showCaret = true;

    static CHexStyle Screen(HexRgb buttonFace, bool readOnly) { return {buttonFace, readOnly, true}; }
    static CHexStyle Print(bool readOnly) { return {HexColor::White, readOnly, false}; }
};

enum class HexCellPart { HighDigit, LowDigit, Character };

CHexCellColors CellColors(std::uint32_t attr, HexCellPart part, const CHexStyle& style);
CHexCellColors OffsetColors(const CHexStyle& style);

// The character that shows a byte in the character area and in the clipboard text:
// 0 as a space, 1 to 31 as ".", the others through the 8-bit code page.
char16_t DumpCharacter(std::uint8_t byte);

// A line's offset as shown: 5 digits, zero-filled, decimal or hexadecimal.
QString OffsetText(int offset, bool hexadecimal);

// The dump as clipboard text: per line of `bytesPerLine` bytes (whole lines only) its
// offset in hexadecimal and in decimal ("00010-00016"), a tab, the bytes as upper-case
// digit pairs each followed by a blank, a tab, the bytes as characters, CR LF.
QString ClipboardText(const std::uint8_t* data, int dataSize, int bytesPerLine);

// What a screen reader is given of the dump: the clipboard text with plain line feeds, the
// index in it of the caret's cell (its digit, or its character with `inCharacters`), and the
// caret's byte said in words: "offset 0x1F, 0x4E, N".
QString AccessibleDumpText(const std::uint8_t* data, int dataSize, int bytesPerLine);
int AccessibleCaretIndex(int caretOffset, int bytesPerLine, bool inCharacters, bool lowDigit);
QString CaretByteText(int caretOffset, std::uint8_t byte);

// The caret: the byte it is on and its kind, HexAttr::CaretHigh, CaretLow or CaretChar.
struct CHexCaret
{
    int offset = 0;
    std::uint32_t mode = HexAttr::CaretChar;
    bool operator==(const CHexCaret&) const = default;
};

enum class HexZone { Offset, HexDigits, Characters, Outside };

struct CHexHit
{
    HexZone zone = HexZone::Outside;
    CHexCaret caret;  // meaningful in the two data zones
};

// A run of cells of one colour pair, starting at character column `column`.
struct CHexRun
{
    int column = 0;
    QString text;
    CHexCellColors colors;
};

// Gap widths, in characters, after the offset column and before the character area.
struct CHexGaps
{
    int afterAddress = 1;
    int beforeChars = 2;
};

enum class HexMove { Up, Down, Left, Right, Home, End, PageUp, PageDown, SwitchArea, Tab, BackTab };
enum class HexFocusMove { None, Next, Previous };

struct CHexMoveResult
{
    CHexCaret caret;
    int topLine = 0;
    bool caretMoved = false;  // the move counts as a caret move (notified to the view)
    HexFocusMove focus = HexFocusMove::None;
};

// The geometry of the dump in pixels (or any unit the character cell is measured in).
// A line is: 2 units of margin, the 5-character offset, gapAfterAddress blanks, three
// cells per byte (high digit, low digit, blank), gapBeforeChars blanks, one cell per
// byte.
struct CHexLayout
{
    int bytesPerLine = 16;
    int dataSize = 0;
    int visibleLines = 0;
    int charWidth = 1;
    int lineHeight = 1;
    CHexGaps gaps;
    int topLine = 0;

    static constexpr int kMargin = 2;
    static constexpr int kOffsetChars = 5;

    // Gaps for a control `width` wide with a scroll bar `scrollBarWidth` wide: the spare
    // character cells, two thirds before the characters and the rest after the offset,
    // at least 1 and 2.
    static CHexGaps GapsFor(int width, int scrollBarWidth, int charWidth, int bytesPerLine);

    int LineCount() const { return bytesPerLine > 0 ? dataSize / bytesPerLine : 0; }
    // Bytes on whole lines: only those are shown and edited.
    int ByteCount() const { return LineCount() * bytesPerLine; }
    int LastByte() const { return ByteCount() - 1; }
    int MaxTopLine() const;
    int ClampTopLine(int line) const;
    // The top line after the caret moved to `caretLine`: one line up or down when the
    // caret left the view.
    int FollowCaret(int caretLine) const;

    int HexColumn() const { return kOffsetChars + gaps.afterAddress; }
    int CharColumn() const { return HexColumn() + 3 * bytesPerLine + gaps.beforeChars; }
    int LineColumns() const { return CharColumn() + bytesPerLine; }
    int LineWidth() const { return kMargin + LineColumns() * charWidth; }
    int ColumnX(int column) const { return kMargin + column * charWidth; }
    // The row of `line` in the control (negative above the view).
    int LineRow(int line) const { return line - topLine; }

    // What the point (x, y) of the client area hits. A data point on a line past the
    // data is outside; the blank cell after the very last byte selects the last byte.
    CHexHit HitTest(int x, int y) const;

    // Line `line` as runs of cells covering its LineColumns() columns; none past the data.
    std::vector<CHexRun> LineRuns(int line, const std::uint8_t* data, const std::uint32_t* attr, bool hexAddresses,
                                  const CHexStyle& style) const;
};

// The caret movement keys. `layout.topLine` is the current first line.
CHexMoveResult ApplyMove(const CHexLayout& layout, const CHexCaret& caret, HexMove move);

// Types the byte `code` at the caret (not the caret bits: the caller keeps those).
// Over a digit only 0-9, A-F and a-f are taken; over a character any code. The first
// change of a byte saves its earlier value in its attribute word. Returns false, with
// nothing changed, for a character that is no digit. `caret` moves on as typing does.
bool ApplyTyping(const CHexLayout& layout, std::uint8_t* data, std::uint32_t* attr, CHexCaret& caret,
                 std::uint8_t code);

// Gives every changed byte its saved value back and clears the change marks.
void UndoChanges(std::uint8_t* data, std::uint32_t* attr, int count);
