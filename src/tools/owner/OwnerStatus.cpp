/*
 * Shows in a label under the dump what the sector on view belongs to. The constructor takes the
 * drive's shared index job, places the label and starts a timer; the timer and the view's
 * sectorShown signal both lead to Update, which rebuilds the text. Links in the label and the
 * browser's callback both end in GoTo.
 */
#include "tools/owner/OwnerStatus.h"

#include "base/TemplateDialog.h"
#include "tools/owner/FileBrowser.h"
#include "tools/owner/OwnerIndexJob.h"
#include "tools/owner/OwnerText.h"
#include "view/ViewDisk.h"
#include "view/ViewTools.h"

#include <QLabel>
#include <QShortcut>

namespace {

constexpr int kPollMs = 250;
// A line of its own below the dump, as wide as the dump, in dialog units; the window grows by
// it. It covers the template's copyright line, which lies beyond the window's bottom.
const QRect kLineUnits(4, 258, 354, 12);
constexpr int kBottomMarginUnits = 2;

}  // namespace

COwnerStatusLine::COwnerStatusLine(CViewDisk& view) : CGenericClass(&view), m_view(view)
{
    m_nID = kCompanionId;
    m_job = COwnerIndexJob::For(view.Drive().GetSource());
    m_pLine = new QLabel(&view);
    CTemplateDialog::SetControlId(m_pLine, kStatusControl);
    const CDialogUnits units = CTemplateDialog::UnitsOf(&view);
    const QRect line = units.ToPixels(kLineUnits);
    m_pLine->setGeometry(line);
    m_pLine->setAutoFillBackground(true);
    // QRect::bottom is top + height - 1: a line at y 400, 20 high, has bottom 419, and the + 1
    // gives its full extent, 420.
    const int height = line.bottom() + 1 + units.ToPixels(QRect(0, 0, 0, kBottomMarginUnits)).height();
    view.setMinimumHeight(std::max(view.minimumHeight(), height));
    if (view.height() < height)
        view.resize(view.width(), height);
    m_pLine->setTextFormat(Qt::RichText);
    m_pLine->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_pLine->setFocusPolicy(Qt::NoFocus);
    m_pLine->show();
    m_pLine->raise();
    QObject::connect(m_pLine, &QLabel::linkActivated, m_pLine, [this](const QString& link) {
        bool ok = false;
        // Skips the seven characters before the number: "sector:2048" gives 2048. If no number
        // follows, ok is false and the click does nothing.
        const std::uint64_t sector = link.mid(7).toULongLong(&ok);  // "sector:N"
        if (ok)
            GoTo(sector);
    });
    auto* browserKey = new QShortcut(QKeySequence(Qt::Key_F3), &view);
    QObject::connect(browserKey, &QShortcut::activated, m_pLine, [this] { OpenBrowser(); });
    m_sectorShown = QObject::connect(&view, &CViewDisk::sectorShown, m_pLine, [this] { Update(); });
    m_poll.setInterval(kPollMs);
    QObject::connect(&m_poll, &QTimer::timeout, m_pLine, [this] {
        // The state is tested before the redraw, so the tick that stops the timer still draws the
        // final text.
        if (m_job->Index().CurrentState() != COwnerIndex::State::Building)
            m_poll.stop();
        Update();
    });
    m_poll.start();
    Update();
}

COwnerStatusLine::~COwnerStatusLine()
{
    m_poll.stop();
    QObject::disconnect(m_sectorShown);
    // The browser's callback captures this, so the browser must not outlive the line.
    delete m_pBrowser;
    delete m_pLine;
}

void COwnerStatusLine::Update()
{
    // The view is the label's parent and may have deleted it already; the QPointer is then null.
    if (!m_pLine)
        return;
    const COwnerStatus status = OwnerStatusText(m_job->Index(), m_view.ShownSector());
    QString html = status.before.toHtmlEscaped();
    // The link text goes in with the last arg, so a file name holding "%1" stays as it is.
    if (status.linkSector)
        html += QStringLiteral("<a href=\"sector:%1\">%2</a>").arg(*status.linkSector).arg(status.link.toHtmlEscaped());
    html += status.after.toHtmlEscaped();
    m_pLine->setText(html);
    m_pLine->setToolTip(status.Plain());
    m_pLine->setAccessibleName(status.Plain());
}

void COwnerStatusLine::GoTo(std::uint64_t sector)
{
    m_view.GoToSector(sector);
    m_view.ReadSector(0, 0);
}

CFileBrowser* COwnerStatusLine::OpenBrowser()
{
    // The QPointer turns null once the browser is destroyed, so a new one is made then; a hidden
    // one is shown again.
    if (!m_pBrowser)
        m_pBrowser = new CFileBrowser(&m_view, m_job, m_view.Drive().GetShortName(),
                                      [this](std::uint64_t sector) { GoTo(sector); });
    m_pBrowser->show();
    m_pBrowser->raise();
    m_pBrowser->activateWindow();
    return m_pBrowser;
}

void RegisterOwnerStatus()
{
    ViewTools::RegisterCompanion(COwnerStatusLine::kCompanionId, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        return std::make_unique<COwnerStatusLine>(view);
    });
}
