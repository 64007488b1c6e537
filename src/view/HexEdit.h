// The hex edit control: one sector shown as a dump (offset, hexadecimal digits,
// characters), one line per m_nBytesPerLine bytes, with a caret to change bytes by
// digits or by characters, an undo of all changes, and the dump on the clipboard and
// on paper. The geometry, hit test, colours and texts are the window-free functions of
// HexLayout.h; this widget keeps the state and talks to Qt.
#pragma once

#include "base/ExtString.h"
#include "base/GenericClass.h"
#include "view/HexLayout.h"

#include <QFont>
#include <QRawFont>
#include <QWidget>
#include <cstdint>
#include <memory>

class CMessageTarget;
class QScrollBar;

class CHexEdit : public CHelpWnd
{
    Q_OBJECT
public:
    static constexpr int kControlId = 1601;
    static constexpr unsigned kHelpStringId = 1602;

    // Created in the place of the frame control `placeholderId` of `parentView` (a
    // QWidget that is also a CMessageTarget, given again as `notify`): the frame is
    // shrunk to a whole number of lines and the control sits inside it, shown, with the
    // caret on byte 0. `font` and `data` are borrowed and must outlive the control;
    // `dataSize` bytes of `data` are shown and edited in place. Without the frame the
    // control takes the parent's whole client area.
    CHexEdit(QWidget* parentView, CMessageTarget* notify, int placeholderId, const QFont* font, int bytesPerLine,
             std::uint8_t* data, int dataSize);
    ~CHexEdit() override;

    // Puts the caret on byte `caretOffset` (the view centres its line; an offset past
    // the data is taken as the last byte), marks
    // `selectionLength` bytes from there as selected and clears the change marks (all
    // marks with `reset`, all but the selection otherwise). Changed bytes keep their
    // new values. Clears m_bModified and sends WM_HEXEDIT_CARET.
    void SetSelection(int caretOffset, int selectionLength, bool reset);
    // Puts the caret on byte `offset` and selects `length` bytes from there (an offset past
    // the data is taken as the last byte), keeping the changed bytes, their marks and
    // m_bModified as they are; scrolls only when the caret's line is not shown. Sends
    // WM_HEXEDIT_CARET.
    void SelectBytes(int offset, int length);
    void SetTitle(const CExtString& title);
    // Puts the dump on the clipboard as plain text, flashing the control meanwhile.
    void CopyToClipboard();

    // Draws (`draw`) or measures the dump lines firstLine..lastLine at *pos, in the
    // painter's logical units, with the print colours; a measuring call with both lines
    // 0 takes the whole dump and writes the range back. Advances pos->y by the height of
    // the whole dump and returns the widest line's width and the lines' total height.
    QSize PrintItem(QPainter* painter, QPoint* pos, const QFont* dumpFont, const QFont* secondFont, int& firstLine,
                    int& lastLine, bool draw) override;
    CExtString& GetTitle(CExtString& title) override;

    // What the accessible text interface gives a screen reader: the dump as text, the index
    // of the caret's cell in it, and the caret's byte in words ("offset 0x1F, 0x4E, N").
    QString AccessibleText() const;
    int AccessibleCaret() const;
    QString CaretDescription() const;

    // The dump's scroll bar (range 0 to lines - visible lines, position = m_nTopLine).
    QScrollBar* ScrollBar() const { return m_pScrollBar; }
    // The layout arithmetic for the current font, gaps and top line.
    CHexLayout Layout() const;

    QWidget* m_pParentView = nullptr;
    CMessageTarget* m_pNotify = nullptr;
    QWidget* m_pPlaceholder = nullptr;
    bool m_bReadOnly = false;
    bool m_bHexAddresses = false;
    bool m_bModified = false;
    int m_nBytesPerLine = 16;
    int m_nVisibleLines = 0;
    int m_nDataSize = 0;
    // One attribute word per byte (HexAttr bits and the saved value); owned.
    std::unique_ptr<std::uint32_t[]> m_pAttr;
    std::uint8_t* m_pData = nullptr;
    const QFont* m_pFont = nullptr;
    int m_nShownTop = 0;
    int m_nTopLine = 0;
    int m_nCharWidth = 0;
    int m_nLineHeight = 0;
    int m_nCaret = 0;
    int m_nCaretLine = 0;
    int m_nCaretColumn = 0;
    int m_nGapAfterAddress = 1;
    int m_nGapBeforeChars = 2;
    int m_nCaretMode = HexAttr::CaretChar;
    CExtString m_strTitle;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void OnScrollAction(int action);
    bool HandleControlKey(QKeyEvent* event);
    bool HandleMoveKey(QKeyEvent* event);
    void TypeCharacter(char16_t unit);
    void Undo();
    CHexCaret CurrentCaret() const;
    void MoveCaret(const CHexCaret& caret);
    void SetCaretBits(bool on);
    void NotifyCaret();
    void Notify(unsigned message, std::int64_t wParam, std::int64_t lParam);
    void ClampTopLine();
    void RefreshLines(int firstLine, int secondLine);
    void FullRepaint();
    void RepaintClientArea();
    void LoadCursor();

    QScrollBar* m_pScrollBar = nullptr;
    QRawFont m_rawFont;  // the glyphs of m_pFont
    int m_nAscent = 0;
    bool m_bInverted = false;  // paints the client area inverted (copy feedback)
};
