/*
 * Shows the drives' status report in a scrollable window and keeps it in step with the drives. The
 * action opens one window at a time; the window's destructor enables the selector through
 * m_pAction, while the action's QPointer turns null when the window goes. Scroll bar and keys meet
 * in OnVScroll, which sets m_nFirst, the index into m_ppShown where painting and the accessible
 * caret begin. A change signalled by CDiskEvents rebuilds m_ppShown and finds m_nFirst anew.
 * ContentSize and paintEvent go through the same m_layout, so the window is sized by the code that
 * draws it.
 */
#include "tools/print/ScreenDsk.h"

#include "base/TemplateDialog.h"
#include "base/TextAccessible.h"
#include "disk/DiskSet.h"
#include "disk/GenericDisk.h"
#include "tools/print/PrintDsk.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <span>
#include <utility>

namespace {

constexpr unsigned kHelpText = 2401;   // also the window's caption
constexpr unsigned kWindowHelp = 2402; // the window's own help popup
constexpr unsigned kScrollBarName = 2403;
constexpr int kMargin = 80;            // logical units above and left of the first block
constexpr const char* kIcon = ":/icons/SCREENDSK.png";

// A painter on an image with the resolution of `widget`, to measure as the window draws.
class CMeasureDevice
{
public:
    explicit CMeasureDevice(const QWidget* widget) : m_image(1, 1, QImage::Format_RGB32)
    {
        // QImage keeps its resolution in dots per metre, so 96 dots per inch become 96 / 0.0254,
        // rounded to 3780.
        constexpr double kInchesPerMetre = 1 / 0.0254;
        m_image.setDotsPerMeterX(qRound(widget->logicalDpiX() * kInchesPerMetre));
        m_image.setDotsPerMeterY(qRound(widget->logicalDpiY() * kInchesPerMetre));
    }
    QImage* Device() { return &m_image; }

private:
    QImage m_image;
};

}  // namespace

std::optional<int> ReportScrollTarget(ReportScroll command, int first, int shown, int thumb)
{
    // An empty list gives 0 here too, which keeps the clamp's upper bound from falling below its
    // lower one. With 3 drives a thumb of 7 is brought back to 2.
    const int last = std::max(shown - 1, 0);
    switch (command) {
    case ReportScroll::LineUp:
    // A page is one drive, the same step as a line, because drive blocks differ in height and the
    // position counts drives, not pixels.
    case ReportScroll::PageUp: return std::max(first - 1, 0);
    case ReportScroll::LineDown:
    case ReportScroll::PageDown: return std::max(std::min(first + 1, last), 0);
    case ReportScroll::Top: return 0;
    case ReportScroll::Bottom: return last;
    case ReportScroll::ThumbPosition: return std::clamp(thumb, 0, last);
    case ReportScroll::ThumbTrack:
    case ReportScroll::EndScroll: break;
    }
    return std::nullopt;
}

// --- CScreenDsk ---------------------------------------------------------------------

CScreenDsk::CScreenDsk(QWidget* parent, CGenericDisk** disks, int nDisks, int)
    : CGenericClass(parent), m_icon(CTemplateDialog::Picture(QString::fromLatin1(kIcon))), m_ppDisks(disks), m_nDisks(nDisks)
{
}

CScreenDsk::~CScreenDsk()
{
    if (m_pWindow) {
        // The link is cut first, so that the window's destructor does not call back into an action
        // that is itself being destroyed.
        m_pWindow->m_pAction = nullptr;
        delete m_pWindow;
    }
}

void CScreenDsk::CloseWindow()
{
    // Here m_pAction stays set, so the window's destructor enables the selector and returns the
    // focus to its button. Without an open window this deletes null, which does nothing.
    delete m_pWindow;
}

CExtString& CScreenDsk::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

int CScreenDsk::Execute()
{
    EnableSelector(false);
    // The key of the main window reaches the action while its window is open: one window
    // per action, brought forward.
    if (m_pWindow) {
        m_pWindow->raise();
        m_pWindow->activateWindow();
        return 0;
    }
    // The window deletes itself on closing and m_pWindow then reads null, so the next Execute()
    // opens a new one.
    m_pWindow = new CScreenDskWnd(m_pParent, m_ppDisks, m_nDisks, this);
    return 0;
}

// --- CScreenDskWnd ------------------------------------------------------------------

namespace {

// The report as screen readers see it: read-only text whose caret is on the title line of
// the drive block shown at the top, so that scrolling reads the drive scrolled to.
class CScreenDskAccessible : public CTextAccessible
{
public:
    explicit CScreenDskAccessible(CScreenDskWnd* window) : CTextAccessible(window) {}

protected:
    QString Text() const override { return Window()->AccessibleText(); }
    int Caret() const override { return Window()->AccessibleCaret(); }
    bool ReadOnly() const override { return true; }

private:
    // The cast holds because the factory below makes this interface for CScreenDskWnd objects
    // only.
    CScreenDskWnd* Window() const { return static_cast<CScreenDskWnd*>(widget()); }
};

QAccessibleInterface* ScreenDskAccessibleFactory(const QString&, QObject* object)
{
    if (auto* window = qobject_cast<CScreenDskWnd*>(object))
        return new CScreenDskAccessible(window);
    // Null tells Qt that this factory does not serve the object, so it goes on to the others.
    return nullptr;
}

}  // namespace

CScreenDskWnd::CScreenDskWnd(QWidget* parent, CGenericDisk** disks, int nDisks, CScreenDsk* action)
    : CHelpWnd(parent), m_pAction(action), m_ppDisks(disks), m_nDisks(nDisks)
{
    // A static local is initialised once per process, so opening further windows does not install
    // the factory again.
    static const bool accessibleInstalled = (QAccessible::installFactory(ScreenDskAccessibleFactory), true);
    static_cast<void>(accessibleInstalled);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_pHelpParent = parent;
    m_nHelpID = kWindowHelp;

    // This comes before the scroll range, the report text and the size, which are all taken from
    // m_ppShown.
    CollectShown();

    m_pScrollBar = new QScrollBar(Qt::Vertical, this);
    m_pScrollBar->setFocusPolicy(Qt::NoFocus);
    m_pScrollBar->setAccessibleName(CExtString(kScrollBarName));
    m_pScrollBar->setRange(0, std::max(static_cast<int>(m_ppShown.size()) - 1, 0));
    m_pScrollBar->setSingleStep(1);
    m_pScrollBar->setPageStep(1);
    // Dragging the thumb moves nothing until it is released at a position.
    m_pScrollBar->setTracking(false);
    // The bar's own movements arrive as absolute positions. Code that moves the bar itself blocks
    // this signal, or it would run OnVScroll again.
    connect(m_pScrollBar, &QScrollBar::valueChanged, this,
            [this](int position) { OnVScroll(ReportScroll::ThumbPosition, position); });

    const CExtString caption(kHelpText);
    setWindowTitle(caption);
    setAccessibleName(caption);
    UpdateAccessibleText(ReportText());
    if (action)
        setWindowIcon(action->m_icon);
    const QSize content = ContentSize();
    resize(content.width() + m_pScrollBar->sizeHint().width(), content.height());
    PlaceScrollBar();
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    connect(&CDiskEvents::Instance(), &CDiskEvents::changed, this, &CScreenDskWnd::OnDrivesChanged);
}

int ReportBlockCaret(const QString& report, int block)
{
    // Every block begins with its rule line, the title follows it.
    static const QString rule = QStringLiteral("-----\n");
    // The first block may stand at the very start or after other text; the search below needs a
    // line break before the rule and would miss one at offset 0.
    int offset = report.startsWith(rule) ? 0 : -1;
    if (offset < 0)
        offset = report.indexOf(QLatin1Char('\n') + rule);
    // Each round moves on one block and ends early at -1 when there are too few. In
    // "-----\nA\n\n-----\nB\n" block 1 is matched at 8, the line break before its rule; stepping
    // over that gives 9, and the 6 characters of the rule lead to 15, where B stands.
    for (int n = 0; n < block && offset >= 0; ++n)
        offset = report.indexOf(QLatin1Char('\n') + rule, offset + 1);
    if (offset < 0)
        return 0;
    if (report.at(offset) == QLatin1Char('\n'))
        ++offset;
    return offset + static_cast<int>(rule.size());
}

void CScreenDskWnd::CollectShown()
{
    std::vector<CGenericDisk*> shown;
    for (int n = 0; n < m_nDisks; ++n) {
        CGenericDisk* disk = m_ppDisks[n];
        // The old list is searched while the new one is built beside it, so a drive once listed
        // stays even if it is no longer present. The result follows the order of m_ppDisks, and a
        // newcomer may land between listed drives.
        const bool listed = std::find(m_ppShown.begin(), m_ppShown.end(), disk) != m_ppShown.end();
        if (disk && (listed || disk->m_bPresent))
            shown.push_back(disk);
    }
    m_ppShown = std::move(shown);
}

int CScreenDskWnd::StillExamined() const
{
    return DrivesBeingExamined(std::span<CGenericDisk* const>(m_ppDisks, static_cast<std::size_t>(m_nDisks)));
}

void CScreenDskWnd::OnDrivesChanged()
{
    // The top drive is remembered by pointer because newcomers can shift the indexes: with drive B
    // on top at index 1, a drive joining ahead of it makes m_nFirst 2. For an empty list the
    // pointer is null, which m_ppShown never holds, so the view starts at 0.
    CGenericDisk* top = m_nFirst < static_cast<int>(m_ppShown.size()) ? m_ppShown[m_nFirst] : nullptr;
    CollectShown();
    const auto kept = std::find(m_ppShown.begin(), m_ppShown.end(), top);
    m_nFirst = kept == m_ppShown.end() ? 0 : static_cast<int>(kept - m_ppShown.begin());
    {
        // Both calls below can emit valueChanged, which would run OnVScroll in the middle of this
        // update.
        const QSignalBlocker blocker(m_pScrollBar);
        m_pScrollBar->setRange(0, std::max(static_cast<int>(m_ppShown.size()) - 1, 0));
        m_pScrollBar->setValue(m_nFirst);
    }
    // Grows, never shrinks: the user may have sized it.
    const QSize content = ContentSize();
    const QSize wanted(content.width() + m_pScrollBar->sizeHint().width(), content.height());
    if (wanted.width() > width() || wanted.height() > height())
        resize(std::max(wanted.width(), width()), std::max(wanted.height(), height()));
    update();
    // The text goes first, as the caret offset is computed from the stored accessible text.
    UpdateAccessibleText(ReportText());
    NotifyAccessibleCaret();
}

CScreenDskWnd::~CScreenDskWnd()
{
    // Null means that no action was given or that it is being destroyed; there is then no selector
    // to enable and no button to focus.
    if (!m_pAction)
        return;
    m_pAction->EnableSelector(true);
    if (CSelectorButton* button = m_pAction->m_pButton) {
        button->window()->activateWindow();
        button->setFocus(Qt::OtherFocusReason);
    }
}

QSize CScreenDskWnd::ContentSize()
{
    CMeasureDevice device(this);
    QPainter painter(device.Device());
    int width = 0;
    int height = 0;
    int lineHeight = 0;
    // The examination line is measured apart from the blocks because it stands above whichever
    // drive is on top, so its height is added rather than compared.
    if (const int stillExamined = StillExamined(); stillExamined > 0) {
        QPoint origin;
        PrintStillExamined(m_layout, &painter, origin, stillExamined, false);
        const QPoint extent =
            m_layout.LogicalToDevice(&painter, m_layout.Extent().maxWidth, m_layout.Extent().totalHeight);
        width = extent.x();
        lineHeight = extent.y();
    }
    for (CGenericDisk* disk : m_ppShown) {
        int a = 0;
        int b = 0;
        m_layout.PrintClassItem(&painter, disk, a, b, false);
        const QPoint extent =
            m_layout.LogicalToDevice(&painter, m_layout.Extent().maxWidth, m_layout.Extent().totalHeight);
        width = std::max(width, extent.x());
        height = std::max(height, extent.y());
    }
    const QPoint margin = m_layout.LogicalToDevice(&painter, kMargin, kMargin);
    return QSize(width + margin.x(), height + lineHeight + margin.y());
}

void CScreenDskWnd::PlaceScrollBar()
{
    const int barWidth = m_pScrollBar->sizeHint().width();
    m_pScrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
}

void CScreenDskWnd::resizeEvent(QResizeEvent* event)
{
    CHelpWnd::resizeEvent(event);
    // The bar is positioned by hand and not by a Qt layout, so each resize has to put it back at
    // the right edge.
    PlaceScrollBar();
}

void CScreenDskWnd::OnVScroll(ReportScroll command, int thumb)
{
    const std::optional<int> target =
        ReportScrollTarget(command, m_nFirst, static_cast<int>(m_ppShown.size()), thumb);
    if (!target)
        return;
    m_nFirst = *target;
    {
        // Without the blocker, setValue would emit valueChanged and enter this method a second
        // time for the same move.
        const QSignalBlocker blocker(m_pScrollBar);
        m_pScrollBar->setValue(m_nFirst);
    }
    // On a visible window repaint() paints before it returns, and paintEvent refreshes the
    // accessible text, so the caret announced next fits the current report.
    repaint();
    NotifyAccessibleCaret();
}

QString CScreenDskWnd::ReportText() const
{
    return StatusReportText(std::span<CGenericDisk* const>(m_ppShown), QStringLiteral("\n"));
}

void CScreenDskWnd::UpdateAccessibleText(const QString& text)
{
    if (m_strAccessibleText == text)
        return;
    // The new text is stored before the event goes out, so a screen reader that asks during the
    // notification already reads it. It is stored without a listener too, ready for one that
    // starts later.
    const QString old = std::exchange(m_strAccessibleText, text);
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent updated(this, 0, old, text);
        QAccessible::updateAccessibility(&updated);
    }
}

int CScreenDskWnd::AccessibleCaret() const
{
    return ReportBlockCaret(m_strAccessibleText, m_nFirst);
}

void CScreenDskWnd::NotifyAccessibleCaret()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent moved(this, AccessibleCaret());
    QAccessible::updateAccessibility(&moved);
}

void CScreenDskWnd::CopyToClipboard()
{
    // The flash needs repaint() both times: update() only queues a paint, and two queued ones
    // would merge so that the inverted state never showed.
    m_bInverted = true;
    repaint();
    const QString text = ReportText();
    UpdateAccessibleText(text);
    // Plain text on the clipboard ends its lines with CR LF, as the dump copy does.
    QApplication::clipboard()->setText(StatusReportText(std::span<CGenericDisk* const>(m_ppShown)));
    m_bInverted = false;
    repaint();
}

void CScreenDskWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client(0, 0, width() - m_pScrollBar->width(), height());
    painter.fillRect(client, palette().base());
    painter.setClipRect(client);
    m_layout.SetupUnits(&painter);
    QPoint pos(kMargin, kMargin);
    // The client height is in pixels while pos is in logical units, so the lower edge is mapped
    // back through the inverse transform before the loop compares them.
    const int bottom = painter.transform().inverted().map(QPoint(0, client.height())).y();
    if (const int stillExamined = StillExamined(); stillExamined > 0)
        PrintStillExamined(m_layout, &painter, pos, stillExamined, true);
    // Drawing starts at the top drive and ends once pos has passed the lower edge; a block that
    // begins above the edge is drawn and clipped.
    for (std::size_t n = static_cast<std::size_t>(m_nFirst); n < m_ppShown.size() && pos.y() < bottom; ++n) {
        int a = 0;
        int b = 0;
        m_layout.PrintClassItem(&painter, m_ppShown[n], pos, a, b, true);
    }
    // The texts are those of the drives now: a refresh may have changed them.
    UpdateAccessibleText(ReportText());
    if (m_bInverted) {
        // The client rectangle is in pixels, so the logical units must be dropped before filling
        // it. XOR with white flips every colour bit, for example 0x20 to 0xDF.
        painter.resetTransform();
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.fillRect(client, Qt::white);
    }
}

void CScreenDskWnd::keyPressEvent(QKeyEvent* event)
{
    // Accepting first keeps every key in this window, even those without a command, instead of
    // passing them on to the parent.
    event->accept();
    switch (event->key()) {
    case Qt::Key_C:
        if (event->modifiers() & Qt::ControlModifier)
            CopyToClipboard();
        return;
    case Qt::Key_PageUp: OnVScroll(ReportScroll::PageUp); return;
    case Qt::Key_PageDown: OnVScroll(ReportScroll::PageDown); return;
    case Qt::Key_Home: OnVScroll(ReportScroll::Top); return;
    case Qt::Key_End: OnVScroll(ReportScroll::Bottom); return;
    case Qt::Key_Up: OnVScroll(ReportScroll::LineUp); return;
    case Qt::Key_Down: OnVScroll(ReportScroll::LineDown); return;
    default: return;
    }
}

void CScreenDskWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        CopyToClipboard();
        return;
    }
    CHelpWnd::mouseDoubleClickEvent(event);
}
