// The status report on screen: the action of the main window's selector 2400 and the
// scrollable window it opens, one drive block below the other, from which a double click or
// Ctrl+C copies the report text (the text of `sectorix --report`) to the clipboard.
#pragma once

#include "base/GenericClass.h"
#include "tools/print/PrintLayout.h"

#include <QIcon>
#include <QPointer>
#include <optional>
#include <vector>

class CGenericDisk;
class CScreenDskWnd;
class QScrollBar;

// The vertical scroll commands of the report window.
enum class ReportScroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom, ThumbPosition, ThumbTrack, EndScroll };

// The drive shown at the top after `command` in a window listing `shown` drives with drive
// `first` at the top (`thumb`: the position the scroll bar reports); nothing when the
// command changes nothing. Window-free.
std::optional<int> ReportScrollTarget(ReportScroll command, int first, int shown, int thumb = 0);

// Where the title line of drive block `block` begins in `report` (report text with "\n"
// line ends); 0 when there is no such block. Window-free.
int ReportBlockCaret(const QString& report, int block);

class CScreenDsk : public CGenericClass
{
public:
    // `disks`: the main window's combined list of `nDisks` drives (not owned); the fourth
    // argument is not used.
    CScreenDsk(QWidget* parent, CGenericDisk** disks, int nDisks, int unused);
    // Closes the report window when it is open: it lists drives that go with their owner.
    ~CScreenDsk() override;

    CExtString& GetHelpText(CExtString& text) override;
    // Disables the selector and opens the report window; returns 0.
    int Execute() override;

    // The open report window, or null.
    CScreenDskWnd* Window() const { return m_pWindow; }
    // Closes the open report window, if any; the selector is enabled again.
    void CloseWindow();

    QIcon m_icon;
    CGenericDisk** m_ppDisks = nullptr;
    int m_nDisks = 0;

private:
    QPointer<CScreenDskWnd> m_pWindow;
};

class CScreenDskWnd : public CHelpWnd
{
    Q_OBJECT
public:
    // Lists the drives of `disks` that are present now, sized to show the largest one whole,
    // and shows itself with the keyboard focus. While an examination runs, a first line says
    // how many drives it still waits for, and the drives that become present as they answer
    // join the list (one listed stays, as a drive that went away keeps its place). Deletes
    // itself when closed.
    CScreenDskWnd(QWidget* parent, CGenericDisk** disks, int nDisks, CScreenDsk* action);
    ~CScreenDskWnd() override;

    // Runs a vertical scroll command (from the scroll bar or the keys).
    void OnVScroll(ReportScroll command, int thumb = 0);
    // Puts the report text of the listed drives on the clipboard, flashing the window.
    void CopyToClipboard();
    // The report text of the listed drives, lines ended by "\n": what `--report` prints
    // for them.
    QString ReportText() const;

    QScrollBar* ScrollBar() const { return m_pScrollBar; }
    // What screen readers read: the report text as last told them, and its caret, on the
    // title of the drive shown at the top.
    const QString& AccessibleText() const { return m_strAccessibleText; }
    int AccessibleCaret() const;

    CPrintLayout m_layout;
    std::vector<CGenericDisk*> m_ppShown;
    int m_nFirst = 0;
    CScreenDsk* m_pAction = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The size of the drive blocks' area, in pixels: the largest block plus the margin.
    QSize ContentSize();
    void PlaceScrollBar();
    // Tells screen readers the report text of the listed drives, when it changed.
    void UpdateAccessibleText(const QString& text);
    void NotifyAccessibleCaret();
    // Takes in the drives that became present, and grows to show the largest whole.
    void OnDrivesChanged();
    // How many drives the running examination still waits for; 0 when none runs.
    int StillExamined() const;
    void CollectShown();

    QScrollBar* m_pScrollBar = nullptr;
    bool m_bInverted = false;
    QString m_strAccessibleText;
    CGenericDisk** m_ppDisks = nullptr;
    int m_nDisks = 0;
};
