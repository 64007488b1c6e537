// The hex edit control as the user drives it: real keys and clicks through QTest on a
// control that took the place of a frame of its window, the messages it sends recorded,
// and its colours read from the pixels of a grabbed image.
#include "base/ExtString.h"
#include "base/TemplateDialog.h"
#include "base/WindowMessage.h"
#include "support/QtPrint.h"
#include "support/SentMessage.h"
#include "view/HexEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringList>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <vector>

namespace {

// Id of the frame, given to the dump so that it finds the frame whose place it takes. The dump
// itself then answers to a different id, 1601.
constexpr int kPlaceholderId = 2701;
// With full alpha, because QImage::pixel() returns it that way for the RGB32 images that these
// colours are compared with.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kDarkGreen = 0xFF007F00;
constexpr QRgb kGrey = 0xFF7F7F7F;


Sent Caret(std::int64_t line, std::int64_t offset) { return {WM_HEXEDIT_CARET, line, offset}; }
// The message that asks the window for another sector. The direction is -1 or 1; the amount is 1
// for Ctrl with an arrow, 10 for Ctrl with a page key and 0 for Ctrl+Home and Ctrl+End.
Sent Step(std::int64_t direction, std::int64_t amount) { return {WM_HEXEDIT_STEP, direction, amount}; }

// The font of the tests: fixed pitch and not antialiased, so that text pixels carry
// exactly the colour the dump gives them.
QFont DumpFont(int pixelSize = 16)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// A window like the sector view: an edit field, the frame the dump is placed on, and
// another edit field; it records the messages of the dump.
class DumpWindow : public CRecordingWindow
{
public:
    explicit DumpWindow(const QSize& frameSize)
    {
        m_pBefore = new QLineEdit(this);
        m_pBefore->setGeometry(6, 4, 80, 20);
        m_pFrame = new QFrame(this);
        m_pFrame->setFrameShape(QFrame::Box);
        // The frame must not stop the Tab key itself, since the tests expect Tab to go from one
        // field to the dump and on to the other field.
        m_pFrame->setFocusPolicy(Qt::NoFocus);
        CTemplateDialog::SetControlId(m_pFrame, kPlaceholderId);
        m_pFrame->setGeometry(QRect(QPoint(6, 36), frameSize));
        m_pAfter = new QLineEdit(this);
        m_pAfter->setGeometry(6, 40 + frameSize.height(), 80, 20);
        resize(frameSize.width() + 12, frameSize.height() + 70);
    }

    QLineEdit* m_pBefore;
    QFrame* m_pFrame;
    QLineEdit* m_pAfter;
};

// Records the rectangle of every paint event of a widget.
class PaintRecorder : public QObject
{
public:
    // Returning false lets the event go on to the widget, which therefore paints as usual. Each
    // event adds one rectangle, so the list also shows how many separate paints there were.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
    std::vector<QRect> m_rects;
};

class HexEditTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_font = DumpFont();
        const QFontMetrics metrics(m_font);
        w = metrics.averageCharWidth();
        h = metrics.height();
        for (int i = 0; i < 512; ++i)
            m_data[i] = static_cast<std::uint8_t>(i * 7 + 0x30);
    }

    // A frame for `lines` lines and 6 spare character cells: gaps of 2 and 4 characters,
    // so the digits of byte i of a line start at column 7 + 3i and its character at 59 + i.
    CHexEdit* MakeDump(int lines = 20)
    {
        const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // In cells: 5 for the offset, 4 per byte (two digits, a blank and the character) and 6 to
        // be split into the gaps. The half cell and the odd pixels of the height are left over on
        // purpose, so that the dump has something to round down.
        const QSize frame(4 + scrollBar + (5 + 4 * 16 + 6) * w + w / 2, lines * h + 5);
        m_window = std::make_unique<DumpWindow>(frame);
        // The window owns the dump, so m_edit dies with it and a second call replaces both. The
        // dump works directly on m_data: typing changes the array, and a test may change the array
        // behind it.
        m_edit = new CHexEdit(m_window.get(), m_window.get(), kPlaceholderId, &m_font, 16, m_data.data(), 512);
        m_window->show();
        m_window->activateWindow();
        // Without an active window setFocus() gives no real focus, and the dump shows its caret
        // only when it has that.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        return m_edit;
    }

    CHexEdit* MakeFocusedDump(int lines = 20)
    {
        MakeDump(lines);
        m_edit->setFocus();
        EXPECT_TRUE(m_edit->hasFocus());
        // Making the dump already sends a caret message. It is dropped here so that a test sees
        // just what its own actions send.
        m_window->m_sent.clear();
        return m_edit;
    }

    // Puts the caret on `offset` with `mode`, through what the window and the mouse use.
    void PlaceCaret(int offset, int mode)
    {
        // The mode comes first, because SetSelection marks the caret in the mode that it finds.
        m_edit->m_nCaretMode = mode;
        // Also clears the marks of changed and selected bytes and centres the caret's line. A test
        // that needs a certain top line must therefore call ScrollTo after this, not before.
        m_edit->SetSelection(offset, 0, true);
        m_window->m_sent.clear();
    }

    // Scrolls with PAGEUP and PAGEDOWN, which move neither the caret nor send anything.
    void ScrollTo(int top)
    {
        // Each key moves the view by one line. The top line must be one that the view can reach,
        // at most 12 for 20 visible lines of 32, or the second loop would not end.
        while (m_edit->m_nTopLine > top)
            QTest::keyClick(m_edit, Qt::Key_PageUp);
        while (m_edit->m_nTopLine < top)
            QTest::keyClick(m_edit, Qt::Key_PageDown);
    }

    // Text starts 2 pixels in from the left edge. The row counts from the top of the view, not of
    // the data, so a scrolled view needs its top line subtracted.
    QRect Cell(int row, int column) const { return QRect(2 + column * w, row * h, w, h); }
    // Column 7 is the offset's 5 cells and the gap of 2. Byte 5 has its digits in columns 22 and
    // 23, its blank in 24 and its character in 64.
    QRect HighDigit(int row, int byte) const { return Cell(row, 7 + 3 * byte); }
    QRect LowDigit(int row, int byte) const { return Cell(row, 8 + 3 * byte); }
    QRect Blank(int row, int byte) const { return Cell(row, 9 + 3 * byte); }
    QRect Character(int row, int byte) const { return Cell(row, 59 + byte); }
    QPoint Inside(const QRect& cell) const { return cell.center(); }

    // A double click as the window system gives it: press, release, double click, release.
    void DoubleClick(const QPoint& point)
    {
        // The events go to the native window, so that Qt delivers them as real ones; the point
        // must be in that window's coordinates.
        const QPoint inWindow = m_edit->mapTo(m_window.get(), point);
        QTest::mouseDClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
    }

    QImage Grab() const { return m_edit->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The corner of a cell is taken as its background, which holds as long as no glyph reaches
    // into it.
    static QRgb Background(const QImage& image, const QRect& cell) { return image.pixel(cell.topLeft()); }
    // A single pixel of exactly this colour is enough. That works because DumpFont turns
    // antialiasing off; with smoothed edges thin strokes might have no pixel of the pure colour.
    static bool HasText(const QImage& image, const QRect& cell, QRgb color)
    {
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (image.pixel(x, y) == color)
                    return true;
        return false;
    }
    static bool IsBlank(const QImage& image, const QRect& area, QRgb color)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixel(x, y) != color)
                    return false;
        return true;
    }
    // The plain background of the dump, taken from the palette since it depends on the style.
    QRgb Face() const { return m_edit->palette().color(QPalette::Button).rgb(); }

    const std::vector<Sent>& SentMessages() const { return m_window->m_sent; }

    QFont m_font;
    int w = 0;
    int h = 0;
    // Must stay above m_window, as must m_font: members are destroyed in reverse order, so the
    // window and the dump that points at this array go first.
    std::array<std::uint8_t, 512> m_data{};
    std::unique_ptr<DumpWindow> m_window;
    CHexEdit* m_edit = nullptr;
};

TEST_F(HexEditTest, TakesWholeLinesOfItsFrame)
{
    const CHexEdit* edit = MakeDump(20);
    EXPECT_EQ(CTemplateDialog::Control(m_window.get(), 1601), edit);
    EXPECT_EQ(edit->m_nVisibleLines, 20);
    // MakeDump asked for 20 * h + 5. The dump takes the two pixels too many from the frame itself,
    // not just from its own height, and then lies one pixel inside the frame on each side.
    EXPECT_EQ(m_window->m_pFrame->height(), 20 * h + 3);
    EXPECT_EQ(edit->geometry(), m_window->m_pFrame->geometry().adjusted(1, 1, -1, -1));
    // The 6 spare cells of the frame become gaps of 2 and 4, on which the column numbers of the
    // cell helpers depend.
    EXPECT_EQ(edit->m_nGapAfterAddress, 2);
    EXPECT_EQ(edit->m_nGapBeforeChars, 4);
    EXPECT_EQ(edit->ScrollBar()->minimum(), 0);
    // The range ends where the last page begins: 32 lines of data less 20 visible make 12.
    EXPECT_EQ(edit->ScrollBar()->maximum(), 32 - 20);
    EXPECT_EQ(edit->ScrollBar()->value(), 0);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_FALSE(edit->m_bHexAddresses);
    EXPECT_EQ(edit->m_nCaretMode, HexAttr::CaretChar);
    EXPECT_EQ(edit->m_nCaret, 0);
    // Sent while the dump is made, without the focus, so the window knows the position from the
    // start.
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(0, 0)}));
    EXPECT_EQ(edit->m_nHelpID, 1602u);
    EXPECT_EQ(CExtString(edit->m_nHelpID), QStringLiteral("Address Hexa/Decimal: Click on adress column"));
    EXPECT_EQ(edit->cursor().shape(),
              QFile::exists(QStringLiteral(":/cursors/HEXEDIT.png")) ? Qt::BitmapCursor : Qt::ArrowCursor);
}

TEST_F(HexEditTest, ShowsTheCaretOnlyWithTheFocus)
{
    MakeDump();
    // The dump is not focused yet, so byte 0 looks like any other although the caret is on it.
    QImage image = Grab();
    EXPECT_EQ(Background(image, HighDigit(0, 0)), Face());
    EXPECT_EQ(Background(image, Character(0, 0)), Face());

    m_edit->setFocus();
    image = Grab();
    // Mode 6: both digits white on grey, the character white on black.
    EXPECT_EQ(Background(image, HighDigit(0, 0)), kGrey);
    EXPECT_EQ(Background(image, LowDigit(0, 0)), kGrey);
    EXPECT_TRUE(HasText(image, HighDigit(0, 0), kWhite));
    EXPECT_EQ(Background(image, Character(0, 0)), kBlack);
    EXPECT_TRUE(HasText(image, Character(0, 0), kWhite));
    EXPECT_EQ(Background(image, HighDigit(0, 1)), Face());
    EXPECT_TRUE(HasText(image, HighDigit(0, 1), kBlack));
    EXPECT_TRUE(HasText(image, Cell(0, 0), kBlue));  // the offset column

    QTest::keyClick(m_edit, Qt::Key_Tab, Qt::ControlModifier);  // to the high digit: mode 2
    image = Grab();
    EXPECT_EQ(Background(image, HighDigit(0, 0)), kBlack);
    EXPECT_EQ(Background(image, LowDigit(0, 0)), Face());
    EXPECT_EQ(Background(image, Character(0, 0)), kGrey);
    QTest::keyClick(m_edit, Qt::Key_Right);  // mode 4
    image = Grab();
    EXPECT_EQ(Background(image, HighDigit(0, 0)), Face());
    EXPECT_EQ(Background(image, LowDigit(0, 0)), kBlack);
    EXPECT_TRUE(HasText(image, LowDigit(0, 0), kWhite));
    EXPECT_EQ(Background(image, Character(0, 0)), kGrey);

    m_window->m_pAfter->setFocus();
    // Leaving takes the caret's mark off the byte but keeps the mode, so that the low digit is
    // black again when the focus returns.
    EXPECT_EQ(m_edit->m_nCaretMode, HexAttr::CaretLow);
    EXPECT_EQ(m_edit->m_pAttr[0] & HexAttr::CaretMask, 0u);
    image = Grab();
    EXPECT_EQ(Background(image, LowDigit(0, 0)), Face());
    EXPECT_EQ(Background(image, Character(0, 0)), Face());
    m_edit->setFocus();
    EXPECT_EQ(Background(Grab(), LowDigit(0, 0)), kBlack);
}

struct KeyCase
{
    const char* name;
    int offset;
    int mode;
    // Reached with ScrollTo after the caret is placed, so it has to be between 0 and 12.
    int top;  // scrolled to before the key
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expectedOffset;
    int expectedMode;
    int expectedTop;
    // The complete list, in order. Empty means that the key must send nothing at all.
    std::vector<Sent> sent;
};

// Without this GoogleTest would print the raw bytes of the case, pointers included.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class HexEditKeys : public HexEditTest, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(HexEditKeys, MoveTheCaretOrAskTheWindow)
{
    const KeyCase& c = GetParam();
    MakeFocusedDump(20);
    PlaceCaret(c.offset, c.mode);
    ScrollTo(c.top);
    ASSERT_EQ(m_edit->m_nTopLine, c.top);
    QTest::keyClick(m_edit, c.key, c.modifiers);
    EXPECT_EQ(m_edit->m_nCaret, c.expectedOffset);
    EXPECT_EQ(m_edit->m_nCaretMode, c.expectedMode);
    EXPECT_EQ(m_edit->m_nCaretLine, c.expectedOffset / 16);
    EXPECT_EQ(m_edit->m_nCaretColumn, c.expectedOffset % 16);
    EXPECT_EQ(m_edit->m_pAttr[c.expectedOffset] & HexAttr::CaretMask, static_cast<std::uint32_t>(c.expectedMode));
    EXPECT_EQ(m_edit->m_nTopLine, c.expectedTop);
    EXPECT_EQ(m_edit->ScrollBar()->value(), c.expectedTop);
    EXPECT_EQ(SentMessages(), c.sent);
    EXPECT_TRUE(m_edit->hasFocus());
}

constexpr int kHigh = HexAttr::CaretHigh;
constexpr int kLow = HexAttr::CaretLow;
constexpr int kChar = HexAttr::CaretChar;

INSTANTIATE_TEST_SUITE_P(
    Keys, HexEditKeys,
    testing::Values(
        KeyCase{"CtrlPageUp", 40, kChar, 0, Qt::Key_PageUp, Qt::ControlModifier, 40, kChar, 0, {Step(-1, 10)}},
        KeyCase{"CtrlPageDown", 40, kChar, 0, Qt::Key_PageDown, Qt::ControlModifier, 40, kChar, 0, {Step(1, 10)}},
        KeyCase{"CtrlUp", 40, kHigh, 0, Qt::Key_Up, Qt::ControlModifier, 40, kHigh, 0, {Step(-1, 1)}},
        KeyCase{"CtrlDown", 40, kHigh, 0, Qt::Key_Down, Qt::ControlModifier, 40, kHigh, 0, {Step(1, 1)}},
        KeyCase{"CtrlHome", 40, kLow, 0, Qt::Key_Home, Qt::ControlModifier, 40, kLow, 0, {Step(-1, 0)}},
        KeyCase{"CtrlEnd", 40, kLow, 0, Qt::Key_End, Qt::ControlModifier, 40, kLow, 0, {Step(1, 0)}},
        KeyCase{"ControlAloneIsIgnored", 40, kLow, 0, Qt::Key_Control, Qt::ControlModifier, 40, kLow, 0, {}},
        KeyCase{"ShiftAloneIsIgnored", 40, kLow, 0, Qt::Key_Shift, Qt::ShiftModifier, 40, kLow, 0, {}},
        KeyCase{"DeleteTypesNothing", 40, kChar, 0, Qt::Key_Delete, Qt::NoModifier, 40, kChar, 0, {}},
        KeyCase{"CtrlTabToTheDigits", 40, kChar, 0, Qt::Key_Tab, Qt::ControlModifier, 40, kHigh, 0, {Caret(2, 40)}},
        KeyCase{"CtrlTabToTheCharacters", 40, kLow, 0, Qt::Key_Tab, Qt::ControlModifier, 40, kChar, 0, {Caret(2, 40)}},
        KeyCase{"TabFromADigit", 40, kLow, 0, Qt::Key_Tab, Qt::NoModifier, 40, kChar, 0, {Caret(2, 40)}},
        KeyCase{"ShiftTabFromTheCharacters", 40, kChar, 0, Qt::Key_Backtab, Qt::ShiftModifier, 40, kHigh, 0,
                {Caret(2, 40)}},
        KeyCase{"PageDownScrollsOneLine", 40, kChar, 3, Qt::Key_PageDown, Qt::NoModifier, 40, kChar, 4, {}},
        KeyCase{"PageUpScrollsOneLine", 40, kChar, 3, Qt::Key_PageUp, Qt::NoModifier, 40, kChar, 2, {}},
        KeyCase{"PageDownStopsAtTheLastPage", 40, kChar, 12, Qt::Key_PageDown, Qt::NoModifier, 40, kChar, 12, {}},
        KeyCase{"Up", 40, kLow, 0, Qt::Key_Up, Qt::NoModifier, 24, kLow, 0, {Caret(1, 24)}},
        KeyCase{"UpOnTheFirstLine", 4, kLow, 0, Qt::Key_Up, Qt::NoModifier, 4, kLow, 0, {Caret(0, 4)}},
        KeyCase{"DownOutOfViewScrolls", 19 * 16 + 2, kHigh, 0, Qt::Key_Down, Qt::NoModifier, 20 * 16 + 2, kHigh, 1,
                {Caret(20, 20 * 16 + 2)}},
        KeyCase{"LeftAtByteZero", 0, kHigh, 0, Qt::Key_Left, Qt::NoModifier, 0, kLow, 0, {Caret(0, 0)}},
        KeyCase{"LeftOverTheLineStart", 32, kHigh, 0, Qt::Key_Left, Qt::NoModifier, 31, kLow, 0, {Caret(1, 31)}},
        KeyCase{"RightAtTheLastByte", 511, kLow, 12, Qt::Key_Right, Qt::NoModifier, 511, kHigh, 12,
                {Caret(31, 511)}},
        KeyCase{"RightInTheCharacters", 15, kChar, 0, Qt::Key_Right, Qt::NoModifier, 16, kChar, 0, {Caret(1, 16)}},
        KeyCase{"CtrlRightMovesToo", 15, kChar, 0, Qt::Key_Right, Qt::ControlModifier, 16, kChar, 0, {Caret(1, 16)}},
        KeyCase{"Home", 300, kLow, 9, Qt::Key_Home, Qt::NoModifier, 0, kLow, 0, {Caret(0, 0)}},
        KeyCase{"End", 20, kChar, 0, Qt::Key_End, Qt::NoModifier, 511, kChar, 12, {Caret(31, 511)}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(HexEditTest, TabLeavesOnlyFromTheCharacters)
{
    MakeFocusedDump();
    PlaceCaret(40, kHigh);
    QTest::keyClick(m_edit, Qt::Key_Tab);
    EXPECT_TRUE(m_edit->hasFocus());
    EXPECT_EQ(m_edit->m_nCaretMode, kChar);
    // The first Tab only went from the digits to the characters. This second one finds the caret
    // in the last area and passes the focus on.
    QTest::keyClick(m_edit, Qt::Key_Tab);
    EXPECT_TRUE(m_window->m_pAfter->hasFocus());
    EXPECT_EQ(m_edit->m_nCaret, 40);

    m_edit->setFocus();
    QTest::keyClick(m_edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(m_edit->hasFocus());
    EXPECT_EQ(m_edit->m_nCaretMode, kHigh);
    QTest::keyClick(m_edit, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(m_window->m_pBefore->hasFocus());
    // The mode is remembered, not chosen by the direction from which the focus comes: the caret
    // left on the high digit and is there again.
    m_edit->setFocus();
    EXPECT_EQ(m_edit->m_nCaretMode, kHigh);
}

TEST_F(HexEditTest, TypingTwoDigitsChangesTheByte)
{
    MakeFocusedDump();
    // Written into the array after the dump was made, which works because the dump keeps no copy.
    m_data[0] = 0x00;
    PlaceCaret(0, kHigh);
    QTest::keyClicks(m_edit, QStringLiteral("41"));
    EXPECT_EQ(m_data[0], 0x41);
    EXPECT_TRUE(m_edit->m_bModified);
    EXPECT_EQ(m_edit->m_nCaret, 1);
    EXPECT_EQ(m_edit->m_nCaretMode, kHigh);
    // One message per digit: after the first the caret is still on byte 0, on its low digit, and
    // after the second it is on byte 1.
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(0, 0), Caret(0, 1)}));
    const QImage image = Grab();
    EXPECT_TRUE(HasText(image, HighDigit(0, 0), kRed));
    EXPECT_TRUE(HasText(image, LowDigit(0, 0), kRed));
    EXPECT_TRUE(HasText(image, Character(0, 0), kRed));
    EXPECT_FALSE(HasText(image, Character(0, 0), kBlack));
    EXPECT_EQ(Background(image, HighDigit(0, 1)), kBlack);  // the caret on byte 1
    // Emptied first so that text from an earlier test cannot satisfy the checks.
    QApplication::clipboard()->clear();
    m_edit->CopyToClipboard();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("00000-00000\t41 ")));
    // A line has 12 characters for the offsets and the tab, 48 for the digits and one separator,
    // so the first character of the data is at 61.
    EXPECT_EQ(QApplication::clipboard()->text().mid(12 + 48 + 1, 1), QStringLiteral("A"));
}

TEST_F(HexEditTest, TypingLowerCaseDigitsAndOverTheLastByte)
{
    MakeFocusedDump();
    PlaceCaret(511, kHigh);
    QTest::keyClicks(m_edit, QStringLiteral("be"));
    EXPECT_EQ(m_data[511], 0xBE);
    // There is no byte to move on to, so the caret returns to the high digit of the last one and
    // further typing would overwrite it.
    EXPECT_EQ(m_edit->m_nCaret, 511);
    EXPECT_EQ(m_edit->m_nCaretMode, kHigh);
}

TEST_F(HexEditTest, TypingNoDigitChangesNothing)
{
    MakeFocusedDump();
    const std::array<std::uint8_t, 512> before = m_data;
    PlaceCaret(5, kLow);
    QTest::keyClicks(m_edit, QStringLiteral("G z"));
    // Return is no digit and is ignored here, whereas among the characters it types 0x0D.
    QTest::keyClick(m_edit, Qt::Key_Return);
    EXPECT_EQ(m_data, before);
    EXPECT_FALSE(m_edit->m_bModified);
    EXPECT_EQ(m_edit->m_nCaret, 5);
    EXPECT_EQ(m_edit->m_nCaretMode, kLow);
    EXPECT_EQ(m_edit->m_pAttr[5] & HexAttr::Changed, 0u);
}

TEST_F(HexEditTest, TypingCharacters)
{
    MakeFocusedDump();
    PlaceCaret(30, kChar);
    QTest::keyClick(m_edit, Qt::Key_Return);
    // Sent with its text, as keyClick takes plain ASCII characters only. U+00E9 must arrive as the
    // single Latin-1 byte 0xE9.
    QTest::sendKeyEvent(QTest::Click, m_edit, Qt::Key_Eacute, QStringLiteral("é"), Qt::NoModifier);
    QTest::keyClick(m_edit, Qt::Key_Exclam);
    EXPECT_EQ(m_data[30], 0x0D);
    EXPECT_EQ(m_data[31], 0xE9);
    EXPECT_EQ(m_data[32], '!');
    EXPECT_EQ(m_edit->m_nCaret, 33);
    EXPECT_EQ(m_edit->m_nCaretMode, kChar);
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(1, 31), Caret(2, 32), Caret(2, 33)}));
    // 0x0D is drawn as "." and so copied.
    QApplication::clipboard()->clear();
    m_edit->CopyToClipboard();
    const QStringList lines = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[1].right(2), QStringLiteral(".") + QChar(0x00E9));
}

TEST_F(HexEditTest, TypingOffTheViewBringsTheViewAlong)
{
    MakeFocusedDump();
    PlaceCaret(19 * 16 + 15, kChar);
    ScrollTo(0);
    QTest::keyClick(m_edit, Qt::Key_X);
    EXPECT_EQ(m_edit->m_nCaret, 20 * 16);
    EXPECT_EQ(m_edit->m_nTopLine, 1);
    EXPECT_EQ(m_edit->ScrollBar()->value(), 1);
}

TEST_F(HexEditTest, ReadOnlyRefusesTypingAndDrawsDarkGreen)
{
    MakeFocusedDump();
    // Set on a finished dump, so it must take effect at once. Typing is tried in both areas; the
    // Tab between them still works, as it changes no data.
    m_edit->m_bReadOnly = true;
    const std::array<std::uint8_t, 512> before = m_data;
    PlaceCaret(0, kHigh);
    QTest::keyClicks(m_edit, QStringLiteral("41"));
    QTest::keyClick(m_edit, Qt::Key_Tab);
    QTest::keyClicks(m_edit, QStringLiteral("abc"));
    QTest::keyClick(m_edit, Qt::Key_Return);
    EXPECT_EQ(m_data, before);
    EXPECT_FALSE(m_edit->m_bModified);
    const QImage image = Grab();
    EXPECT_TRUE(HasText(image, HighDigit(0, 3), kDarkGreen));
    EXPECT_FALSE(HasText(image, HighDigit(0, 3), kBlack));
    EXPECT_TRUE(HasText(image, Character(0, 3), kDarkGreen));
    EXPECT_TRUE(HasText(image, Cell(0, 0), kBlue));
}

TEST_F(HexEditTest, AltBackspaceRestoresEveryChange)
{
    MakeFocusedDump();
    const std::array<std::uint8_t, 512> before = m_data;
    PlaceCaret(0, kHigh);
    // Eight digits change bytes 0 to 3 and leave the caret on byte 4. Down leads to byte 20, which
    // "00" changes, and "hello" then goes into bytes 21 to 25.
    QTest::keyClicks(m_edit, QStringLiteral("DEADBEEF"));
    QTest::keyClick(m_edit, Qt::Key_Down);
    QTest::keyClicks(m_edit, QStringLiteral("00"));
    QTest::keyClick(m_edit, Qt::Key_Tab);
    QTest::keyClicks(m_edit, QStringLiteral("hello"));
    QTest::keyClick(m_edit, Qt::Key_Home);
    QTest::keyClicks(m_edit, QStringLiteral("xy"));  // bytes changed twice keep their first value
    EXPECT_NE(m_data, before);
    EXPECT_TRUE(m_edit->m_bModified);
    EXPECT_TRUE(HasText(Grab(), HighDigit(0, 3), kRed));
    m_edit->m_bReadOnly = true;  // the undo works read-only too
    QTest::keyClick(m_edit, Qt::Key_Backspace, Qt::AltModifier);
    // Bytes 0 and 1 were typed over twice, first with DE AD and then with "xy". They must come
    // back as 0x30 and 0x37, not as the values in between.
    EXPECT_EQ(m_data, before);
    EXPECT_FALSE(m_edit->m_bModified);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(m_edit->m_pAttr[i] & HexAttr::Changed, 0u) << i;
    const QImage image = Grab();
    EXPECT_FALSE(HasText(image, HighDigit(0, 3), kRed));
    EXPECT_TRUE(HasText(image, HighDigit(0, 3), kDarkGreen));
}

TEST_F(HexEditTest, UndoDoesNotReachBeforeSetSelection)
{
    MakeFocusedDump();
    PlaceCaret(100, kChar);
    QTest::keyClicks(m_edit, QStringLiteral("Q"));
    m_edit->SetSelection(0, 0, true);  // a new sector shown: the marks go, the value stays
    QTest::keyClick(m_edit, Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(m_data[100], 'Q');
}

TEST_F(HexEditTest, SetSelectionCentresTheCaretAndMarksTheHit)
{
    MakeFocusedDump(20);
    m_edit->SetSelection(100, 4, true);
    EXPECT_EQ(m_edit->m_nCaret, 100);
    EXPECT_EQ(m_edit->m_nCaretLine, 6);
    EXPECT_EQ(m_edit->m_nCaretColumn, 4);
    EXPECT_EQ(m_edit->m_nTopLine, 0);
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(6, 100)}));
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(m_edit->m_pAttr[i] & HexAttr::Selected, (i >= 100 && i <= 103) ? HexAttr::Selected : 0u) << i;
    QImage image = Grab();
    EXPECT_EQ(Background(image, HighDigit(6, 4)), kGrey);  // the caret cells
    EXPECT_EQ(Background(image, Character(6, 4)), kBlack);
    // The loop starts at byte 5 because byte 4 holds the caret, whose colours cover the green of
    // the hit.
    for (int byte = 5; byte <= 7; ++byte) {
        EXPECT_EQ(Background(image, HighDigit(6, byte)), kGreen) << byte;
        EXPECT_EQ(Background(image, LowDigit(6, byte)), kGreen) << byte;
        EXPECT_EQ(Background(image, Character(6, byte)), kGreen) << byte;
        EXPECT_TRUE(HasText(image, HighDigit(6, byte), kBlack)) << byte;
    }
    // The blank between two bytes of the hit is green too, but not the one after its last byte, so
    // the mark ends with the digits.
    EXPECT_EQ(Background(image, Blank(6, 5)), kGreen);
    EXPECT_EQ(Background(image, Blank(6, 7)), Face());
    EXPECT_EQ(Background(image, HighDigit(6, 8)), Face());
    EXPECT_EQ(Background(image, Character(6, 3)), Face());

    // Without the focus the caret is not drawn, and the green under it appears.
    m_window->m_pAfter->setFocus();
    EXPECT_EQ(Background(Grab(), HighDigit(6, 4)), kGreen);
}

TEST_F(HexEditTest, SetSelectionNearTheEnd)
{
    MakeFocusedDump(20);
    m_edit->SetSelection(500, 20, true);
    EXPECT_EQ(m_edit->m_nCaretLine, 31);
    EXPECT_EQ(m_edit->m_nTopLine, 12);
    EXPECT_EQ(m_edit->ScrollBar()->value(), 12);
    for (int i = 500; i < 512; ++i)
        EXPECT_TRUE(m_edit->m_pAttr[i] & HexAttr::Selected) << i;
    m_edit->SetSelection(200, 0, true);
    EXPECT_EQ(m_edit->m_nTopLine, 2);  // line 12 comes to the middle of the 20 lines
}

TEST_F(HexEditTest, SetSelectionWithoutResetKeepsOnlyTheSelection)
{
    MakeFocusedDump();
    m_edit->SetSelection(16, 2, true);
    PlaceCaret(0, kChar);
    m_edit->SetSelection(40, 1, true);
    QTest::keyClicks(m_edit, QStringLiteral("ab"));
    EXPECT_TRUE(m_edit->m_bModified);
    // With false the marks of changed bytes go, but earlier hits stay: byte 40 is still selected
    // and byte 64 joins it. Byte 41 was typed into and was never part of a hit.
    m_edit->SetSelection(64, 1, false);
    EXPECT_FALSE(m_edit->m_bModified);
    EXPECT_EQ(m_data[40], 'a');  // the new values stay
    EXPECT_EQ(m_edit->m_pAttr[40] & HexAttr::Changed, 0u);
    EXPECT_TRUE(m_edit->m_pAttr[40] & HexAttr::Selected);
    EXPECT_TRUE(m_edit->m_pAttr[64] & HexAttr::Selected);
    EXPECT_FALSE(m_edit->m_pAttr[41] & HexAttr::Selected);
}

TEST_F(HexEditTest, ClickingTheOffsetsTogglesDecimalAndHexadecimal)
{
    MakeDump();
    m_window->m_pBefore->setFocus();
    m_window->m_sent.clear();
    const QImage decimal = Grab();
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, Inside(Cell(1, 2)));
    // A click on the offsets changes only how they are written. It neither takes the focus from
    // the field nor moves the caret, so no message is sent.
    EXPECT_TRUE(m_edit->m_bHexAddresses);
    EXPECT_TRUE(m_window->m_pBefore->hasFocus());
    EXPECT_TRUE(SentMessages().empty());
    const QImage hexadecimal = Grab();
    // Line 1 reads 00016, then 00010: only its last digit changes, to the "0" of its first.
    EXPECT_EQ(decimal.copy(Cell(1, 0).united(Cell(1, 3))), hexadecimal.copy(Cell(1, 0).united(Cell(1, 3))));
    EXPECT_NE(decimal.copy(Cell(1, 4)), decimal.copy(Cell(1, 0)));
    EXPECT_EQ(hexadecimal.copy(Cell(1, 4)), hexadecimal.copy(Cell(1, 0)));
    EXPECT_EQ(decimal.copy(Cell(0, 0).united(Cell(0, 4))), hexadecimal.copy(Cell(0, 0).united(Cell(0, 4))));

    // Counts as one change, not two: it starts from hexadecimal and must end in decimal.
    DoubleClick(Inside(Cell(1, 2)));
    EXPECT_FALSE(m_edit->m_bHexAddresses);
    EXPECT_TRUE(SentMessages().empty());
}

struct ClickCase
{
    const char* name;
    int top;  // scrolled to before the click
    // Row and column are cells of the visible dump, so the line of the data is the row plus the
    // top line.
    int row;
    int column;
    int expectedOffset;
    int expectedMode;
};

void PrintTo(const ClickCase& c, std::ostream* out)
{
    *out << c.name;
}

class HexEditClicks : public HexEditTest, public testing::WithParamInterface<ClickCase>
{
};

TEST_P(HexEditClicks, PlaceTheCaretAndTakeTheFocus)
{
    const ClickCase& c = GetParam();
    MakeFocusedDump(20);
    PlaceCaret(40, kChar);
    ScrollTo(c.top);
    // The focus is taken away first; otherwise the check that a click brings it would pass without
    // the click.
    m_window->m_pBefore->setFocus();
    m_window->m_sent.clear();
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, Inside(Cell(c.row, c.column)));
    EXPECT_EQ(m_edit->m_nCaret, c.expectedOffset);
    EXPECT_EQ(m_edit->m_nCaretMode, c.expectedMode);
    EXPECT_TRUE(m_edit->hasFocus());
    // Exactly one message, even where the click leaves the caret at 40.
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(c.expectedOffset / 16, c.expectedOffset)}));
    // Counts the marks over all the data, to find one that was left behind on the old byte.
    int carets = 0;
    for (int i = 0; i < 512; ++i)
        carets += (m_edit->m_pAttr[i] & HexAttr::CaretMask) != 0;
    EXPECT_EQ(carets, 1);
    EXPECT_EQ(m_edit->m_pAttr[c.expectedOffset] & HexAttr::CaretMask, static_cast<std::uint32_t>(c.expectedMode));
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, HexEditClicks,
    testing::Values(ClickCase{"HighDigit", 0, 3, 7 + 3 * 5, 3 * 16 + 5, kHigh},
                    ClickCase{"LowDigit", 0, 3, 8 + 3 * 5, 3 * 16 + 5, kLow},
                    ClickCase{"BlankSelectsTheNextByte", 0, 3, 9 + 3 * 5, 3 * 16 + 6, kHigh},
                    ClickCase{"BlankAtTheLineEndSelectsTheNextLine", 0, 3, 9 + 3 * 15, 4 * 16, kHigh},
                    ClickCase{"BlankAfterTheLastByteKeepsTheLastByte", 12, 19, 9 + 3 * 15, 511, kHigh},
                    ClickCase{"Character", 0, 3, 59 + 9, 3 * 16 + 9, kChar},
                    ClickCase{"CharacterBelowTheTopLine", 5, 0, 59, 5 * 16, kChar},
                    ClickCase{"GapKeepsTheCaret", 0, 3, 55 + 1, 40, kChar},
                    ClickCase{"RightOfTheCharactersKeepsTheCaret", 0, 3, 59 + 16, 40, kChar}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(HexEditTest, DoubleClickOnTheGapCopiesAndFlashes)
{
    MakeDump();
    // Three values that are drawn differently: 0 as a blank, 7 as a dot and 200 as the Latin-1
    // character U+00C8.
    m_data[16] = 0;
    m_data[17] = 7;
    m_data[18] = 200;
    std::vector<QImage> shownWhileCopying;
    // The signal comes in the middle of the copying, which is the one moment when the inverted
    // colours can be grabbed.
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, m_edit,
                     [&] { shownWhileCopying.push_back(Grab()); });
    QApplication::clipboard()->clear();
    // Clearing the clipboard may have raised the signal too, so its picture is thrown away.
    shownWhileCopying.clear();

    DoubleClick(Inside(Cell(4, 56)));
    EXPECT_TRUE(m_edit->hasFocus());
    const QString text = QApplication::clipboard()->text();
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 33);  // 32 lines and nothing after the last CR LF
    EXPECT_TRUE(lines[32].isEmpty());
    EXPECT_EQ(lines[1].left(21), QStringLiteral("00010-00016\t00 07 C8 "));
    EXPECT_EQ(lines[1].mid(12 + 48 + 1, 3), QStringLiteral(" .") + QChar(0x00C8));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(lines[i].size() + 2, 4 * 16 + 15) << i;

    ASSERT_FALSE(shownWhileCopying.empty());
    const QRgb face = Face();
    // Inverts the three colour bytes and keeps the alpha at full, as in the grabbed pixels.
    const QRgb inverted = 0xFF000000 | (~face & 0xFFFFFF);
    EXPECT_EQ(Background(shownWhileCopying.front(), Cell(10, 56)), inverted);
    EXPECT_EQ(Background(Grab(), Cell(10, 56)), face);
}

TEST_F(HexEditTest, DoubleClickOnTheDataDoesNotCopy)
{
    MakeDump();
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    DoubleClick(Inside(HighDigit(2, 2)));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    // On the data a double click does no more than a click: it puts the caret on byte 2 * 16 + 2.
    EXPECT_EQ(m_edit->m_nCaret, 34);
}

TEST_F(HexEditTest, LinesPastTheDataStayBlank)
{
    MakeFocusedDump(40);
    EXPECT_EQ(m_edit->m_nVisibleLines, 40);
    // With more visible lines than data the range is empty, not negative, so the view cannot move.
    EXPECT_EQ(m_edit->ScrollBar()->maximum(), 0);
    const QImage image = Grab();
    // The scroll bar is a part of the grabbed picture and must be left out of the blank area.
    const int clientWidth = m_edit->width() - m_edit->ScrollBar()->width();
    EXPECT_TRUE(HasText(image, HighDigit(31, 0), kBlack));
    EXPECT_TRUE(IsBlank(image, QRect(0, 32 * h, clientWidth, 8 * h), Face()));

    PlaceCaret(40, kChar);
    // Row 35 would be byte 563, past the end of the data, so the click must not move the caret.
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, Inside(HighDigit(35, 3)));
    EXPECT_EQ(m_edit->m_nCaret, 40);
    QTest::keyClick(m_edit, Qt::Key_End);
    EXPECT_EQ(m_edit->m_nCaret, 511);
    // End normally scrolls to the last page, but here all the data is already visible.
    EXPECT_EQ(m_edit->m_nTopLine, 0);
}

TEST_F(HexEditTest, CaretMovesAndTypingRepaintOnlyTheirLines)
{
    MakeFocusedDump(20);
    PlaceCaret(3 * 16 + 4, kHigh);
    PaintRecorder recorder;
    m_edit->installEventFilter(&recorder);
    const int clientWidth = m_edit->width() - m_edit->ScrollBar()->width();
    const QRect line3(0, 3 * h, clientWidth, h);
    const QRect line4(0, 4 * h, clientWidth, h);

    QTest::keyClick(m_edit, Qt::Key_Right);
    // From the high to the low digit of the same byte: one line and one paint.
    EXPECT_EQ(recorder.m_rects, (std::vector<QRect>{line3}));
    recorder.m_rects.clear();
    QTest::keyClick(m_edit, Qt::Key_Down);
    // The line left and the line reached are painted separately. A joined update would give one
    // rectangle over both and fail here.
    EXPECT_EQ(recorder.m_rects, (std::vector<QRect>{line3, line4}));
    recorder.m_rects.clear();
    QTest::keyClick(m_edit, Qt::Key_7);
    // The digit replaces the low half and the caret goes on to the next byte of the same line, so
    // one paint covers both.
    EXPECT_EQ(recorder.m_rects, (std::vector<QRect>{line4}));

    PlaceCaret(19 * 16, kChar);
    ScrollTo(0);
    recorder.m_rects.clear();
    QTest::keyClick(m_edit, Qt::Key_Down);  // the view scrolls: everything at once
    ASSERT_FALSE(recorder.m_rects.empty());
    EXPECT_TRUE(recorder.m_rects.front().contains(QRect(0, 0, clientWidth, 20 * h)));
    for (std::size_t i = 1; i < recorder.m_rects.size(); ++i)  // the background of the moved scroll bar
        EXPECT_GE(recorder.m_rects[i].left(), clientWidth);
    // The line last painted on top must agree with the new top line, as later partial paints build
    // on it.
    EXPECT_EQ(m_edit->m_nShownTop, 1);
    m_edit->removeEventFilter(&recorder);
}

TEST_F(HexEditTest, PaintingScrolledShowsTheTopLine)
{
    MakeFocusedDump(20);
    const QImage top = Grab();
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(m_edit, Qt::Key_PageDown);
    const QImage scrolled = Grab();
    const int clientWidth = m_edit->width() - m_edit->ScrollBar()->width();
    // Line 5 moves to row 0; line 6 to row 1 (the caret on line 0 is out of view).
    EXPECT_EQ(scrolled.copy(0, 0, clientWidth, 2 * h), top.copy(0, 5 * h, clientWidth, 2 * h));
}

TEST_F(HexEditTest, ScrollBarStepsOneLineAndJumpsToTheEnds)
{
    MakeFocusedDump(20);
    QScrollBar* bar = m_edit->ScrollBar();
    // A page step of the bar moves one line like a single step, the same as the page keys.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(m_edit->m_nTopLine, 1);
    EXPECT_EQ(bar->value(), 1);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m_edit->m_nTopLine, 2);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(m_edit->m_nTopLine, 1);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    // The second step finds the view at the top and must leave it there.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(m_edit->m_nTopLine, 0);
    EXPECT_EQ(bar->value(), 0);
    // Stands for dragging the slider. The view follows but the caret stays on byte 0 and no
    // message is sent.
    bar->setSliderPosition(7);
    EXPECT_EQ(m_edit->m_nTopLine, 7);
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(m_edit->m_nCaret, 0);

    PlaceCaret(40, kLow);
    // The two ends are different from the other actions: like End and Home they take the caret
    // along, keep its mode and send its position.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(m_edit->m_nCaret, 511);
    EXPECT_EQ(m_edit->m_nCaretMode, kLow);
    EXPECT_EQ(m_edit->m_nTopLine, 12);
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Caret(31, 511)}));
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(m_edit->m_nCaret, 0);
    EXPECT_EQ(m_edit->m_nTopLine, 0);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(HexEditTest, TitleForPrinting)
{
    MakeDump();
    m_edit->SetTitle(CExtString("Sector 63"));
    CExtString title;
    EXPECT_EQ(m_edit->GetTitle(title), QStringLiteral("Sector 63"));
    EXPECT_EQ(title, QStringLiteral("Sector 63"));
}

TEST_F(HexEditTest, PrintItemMeasuresTheWholeDump)
{
    MakeDump();
    // Larger than the 16 pixels on screen, so a size measured with the font of the screen would
    // not pass.
    const QFont paperFont = DumpFont(30);
    const QFontMetrics metrics(paperFont);
    const int pw = metrics.averageCharWidth();
    const int ph = metrics.height();
    // One pixel is enough, since the last argument of PrintItem is false in this test: sizes are
    // measured and nothing has to be drawn.
    QImage page(1, 1, QImage::Format_RGB32);
    QPainter painter(&page);
    QPoint pos(100, 200);
    // Both at 0 on entry ask for the whole dump, and PrintItem writes back the lines that it
    // covers, 0 to 31.
    int first = 0;
    int last = 0;
    const QSize size = m_edit->PrintItem(&painter, &pos, &paperFont, nullptr, first, last, false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 31);
    // The width is a margin of 2 pixels and 75 cells: 5 of offset, a gap of 2, 64 for the bytes
    // and a gap of 4.
    EXPECT_EQ(size, QSize(2 + (5 + 2 + 4 * 16 + 4) * pw, 32 * ph));
    EXPECT_EQ(pos, QPoint(100, 200 + 32 * ph));

    first = 4;
    last = 40;  // past the data
    pos = QPoint(0, 0);
    EXPECT_EQ(m_edit->PrintItem(&painter, &pos, &paperFont, nullptr, first, last, false).height(), 28 * ph);
    EXPECT_EQ(last, 31);
}

TEST_F(HexEditTest, PrintItemDrawsWithPaperColours)
{
    MakeFocusedDump();
    m_edit->m_nCaretMode = kHigh;
    m_edit->SetSelection(5 * 16 + 2, 1, true);
    QTest::mouseClick(m_edit, Qt::LeftButton, Qt::NoModifier, Inside(HighDigit(4, 1)));
    // One digit changes the high half only, from 0xF7 to 0xA7, which is enough to mark the byte as
    // changed.
    QTest::keyClicks(m_edit, QStringLiteral("A"));  // byte 65 changed, the caret on its low digit
    ASSERT_EQ(m_edit->m_nCaret, 65);

    const QFont paperFont = DumpFont(30);
    const QFontMetrics metrics(paperFont);
    const int pw = metrics.averageCharWidth();
    const int ph = metrics.height();
    QImage page(3000, 1000, QImage::Format_RGB32);
    // A colour that is not the paper's white, so that untouched parts of the page can be told from
    // painted ones.
    page.fill(kBlue);
    QPainter painter(&page);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    const QFont before = painter.font();
    const QPoint origin(40, 60);
    QPoint pos = origin;
    int first = 4;
    int last = 5;
    const QSize size = m_edit->PrintItem(&painter, &pos, &paperFont, nullptr, first, last, true);
    // PrintItem draws with the paper font but must give the painter back with its own font.
    EXPECT_EQ(painter.font(), before);
    // Ended before the pixels of the page are read.
    painter.end();
    EXPECT_EQ(size.height(), 2 * ph);
    // The returned height covers the two lines drawn, while the position moves on by all 32 lines
    // of the dump.
    EXPECT_EQ(pos.y(), origin.y() + 32 * ph);

    const auto paperCell = [&](int row, int column) {
        return QRect(origin.x() + 2 + column * pw, origin.y() + row * ph, pw, ph);
    };
    EXPECT_EQ(Background(page, paperCell(0, 0)), kWhite);
    EXPECT_TRUE(HasText(page, paperCell(0, 0), kBlue));
    // Byte 65 holds the caret on screen; on paper it is a changed byte like any other.
    EXPECT_EQ(Background(page, paperCell(0, 7 + 3)), kWhite);
    EXPECT_TRUE(HasText(page, paperCell(0, 7 + 3), kRed));
    EXPECT_EQ(Background(page, paperCell(0, 8 + 3)), kWhite);
    EXPECT_TRUE(HasText(page, paperCell(0, 8 + 3), kRed));
    EXPECT_EQ(Background(page, paperCell(0, 59 + 1)), kWhite);
    EXPECT_TRUE(HasText(page, paperCell(0, 7 + 6), kBlack));
    EXPECT_EQ(Background(page, paperCell(1, 7 + 6)), kGreen);
    EXPECT_EQ(Background(page, paperCell(1, 59 + 2)), kGreen);
    // Nothing drawn beyond the two lines asked for, nor right of the widest line.
    EXPECT_EQ(page.pixel(origin.x() + 5, origin.y() + 2 * ph + 2), kBlue);
    EXPECT_EQ(page.pixel(origin.x() + size.width() + 1, origin.y() + 5), kBlue);
    EXPECT_EQ(page.pixel(origin.x() + size.width() - 2, origin.y() + 5), kWhite);
}

TEST_F(HexEditTest, PrintItemOnAPdfPageGivesTheDumpText)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    MakeDump();
    m_edit->m_bHexAddresses = true;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("dump.pdf"));
    {
        // The writer and the painter live in a block of their own: the painter ends first, then
        // the writer completes the file, and both have to be done before pdftotext opens it.
        QPdfWriter writer(file);
        writer.setResolution(1200);
        QPainter painter(&writer);
        painter.scale(1200.0 / 1440.0, 1200.0 / 1440.0);  // one unit is 1/1440 inch
        QFont paperFont(QStringLiteral("DejaVu Sans Mono"));
        // 180 units of 1/1440 inch are an eighth of an inch, or 9 points.
        paperFont.setPixelSize(180);
        QPoint pos(800, 800);
        int first = 0;
        int last = 31;
        m_edit->PrintItem(&painter, &pos, &paperFont, nullptr, first, last, true);
    }
    QProcess process;
    // The last argument sends the text to standard output, which is read below, instead of to a
    // file.
    process.start(pdftotext, {QStringLiteral("-layout"), file, QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    // The text extractor sets its own spacing; the cells and their order are what count.
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("00000 +30 37 3E 45 4C 53 5A 61 68 6F 76 7D 84 8B 92 99 +07>ELSZahov}"))))
        << text.toStdString();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 32);
    for (int line = 0; line < 32; ++line) {
        const QString offset = QStringLiteral("%1 ").arg(line * 16, 5, 16, QChar(u'0')).toUpper();
        EXPECT_TRUE(lines[line].trimmed().startsWith(offset)) << line;
    }
}

}  // namespace

namespace {

// What a screen reader gets through the accessible text interface: the line at the caret and
// the caret's byte with its offset, following the caret into either area.
TEST_F(HexEditTest, ScreenReadersGetTheLineAndTheByteAtTheCaret)
{
    MakeFocusedDump();
    // Changed behind the finished dump, so the interface has to read the current values, not texts
    // prepared earlier.
    m_data[0x1F] = 'N';
    m_data[2] = 0x07;
    m_data[3] = 0x00;
    QAccessibleInterface* dump = QAccessible::queryAccessibleInterface(m_edit);
    ASSERT_TRUE(dump && dump->textInterface());
    QAccessibleTextInterface* text = dump->textInterface();
    // The description names the whole byte whatever the mode, while the character at the caret
    // depends on it: for 0x4E it is N, 4 or E. A byte of 0 is described as null but drawn as a
    // blank, and 0x07 is described as control but drawn as a dot.
    const struct
    {
        int offset;
        int mode;
        const char* description;
        QChar atCaret;
    } cases[] = {
        {0x1F, HexAttr::CaretChar, "offset 0x1F, 0x4E, N", u'N'},
        {0x1F, HexAttr::CaretHigh, "offset 0x1F, 0x4E, N", u'4'},
        {0x1F, HexAttr::CaretLow, "offset 0x1F, 0x4E, N", u'E'},
        {0, HexAttr::CaretChar, "offset 0x0, 0x30, 0", u'0'},
        {2, HexAttr::CaretChar, "offset 0x2, 0x07, control", u'.'},
        {3, HexAttr::CaretChar, "offset 0x3, 0x00, null", u' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        PlaceCaret(c.offset, c.mode);
        EXPECT_EQ(dump->text(QAccessible::Description), QString::fromLatin1(c.description));
        // A position in the text of the dump, not an offset in the data. It has to point at the
        // very cell of the caret, so that one character from there is what the user sees under it.
        const int caret = text->cursorPosition();
        EXPECT_EQ(text->text(caret, caret + 1), QString(c.atCaret));
        int start = 0;
        int end = 0;
        const QString line = text->textAtOffset(caret, QAccessible::LineBoundary, &start, &end);
        const QString expectedStart = c.offset < 16 ? QStringLiteral("00000-00000\t") : QStringLiteral("00010-00016\t");
        EXPECT_TRUE(line.startsWith(expectedStart)) << line.toStdString();
    }
    // 78 characters for each of the 32 lines, 2496 in all. That is one less per line than in the
    // clipboard, where a line takes 79 with its CR LF.
    EXPECT_EQ(text->characterCount(), 32 * (4 * 16 + 14));
}

}  // namespace
