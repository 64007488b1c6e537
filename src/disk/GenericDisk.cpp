#include "disk/GenericDisk.h"

#include "disk/DiskTexts.h"
#include "disk/DriveCheck.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

DiskViewFactory& ViewFactory()
{
    static DiskViewFactory factory;
    return factory;
}

}  // namespace

CGenericDisk::CGenericDisk(int nIndex, QWidget* parent) : CGenericClass(parent), m_nIndex(nIndex) {}

void CGenericDisk::SetViewFactory(DiskViewFactory factory)
{
    ViewFactory() = std::move(factory);
}

CGenericDisk::~CGenericDisk() = default;

int CGenericDisk::Execute()
{
    if (GetTotalSectors() == 0 || !ViewFactory())
        return 1;
    EnableSelector(false);
    // A refresh enables the selector of a drive whose window is open: pressing it again
    // brings that window forward. A second window would outlive the drive that it uses.
    if (m_pView && m_pView->IsOpen()) {
        m_pView->BringForward();
        return 0;
    }
    // The window enables the selector again when it closes, or at once when the device
    // cannot be opened.
    m_pView = ViewFactory()(m_pParent, this);
    return 0;
}

QSize CGenericDisk::PrintItem(QPainter* painter, QPoint* pos, const QFont* labelFont, const QFont* valueFont, int&,
                              int&, bool draw)
{
    if (!m_bPresent)
        return QSize(0, 0);
    int width = 0;
    int height = 0;
    for (const DiskTexts::LabelValue& line : Lines()) {
        const QSize size = PrintLabelValue(painter, pos, labelFont, CExtString(line.labelId), valueFont, line.value, draw);
        width = std::max(width, size.width());
        height += size.height();
    }
    return QSize(width, height);
}

bool CGenericDisk::AppendReport(QString& text)
{
    if (!m_bPresent)
        return false;
    CExtString title;
    text += DiskTexts::ReportBlock(GetTitle(title), Lines());
    return true;
}

CExtString& CGenericDisk::GetTransferRate(CExtString& text) const
{
    text = DiskTexts::TransferRateText(m_Performance);
    return text;
}

QSize CGenericDisk::PrintLabelValue(QPainter* painter, QPoint* pos, const QFont* labelFont, const QString& label,
                                    const QFont* valueFont, const QString& value, bool draw)
{
    // Text is placed by its top-left corner; QPainter places it by its baseline.
    const QFont previousFont = painter->font();
    if (labelFont)
        painter->setFont(*labelFont);
    const QFontMetrics labelMetrics = painter->fontMetrics();
    const QSize labelSize(labelMetrics.horizontalAdvance(label), labelMetrics.height());
    if (draw)
        painter->drawText(*pos + QPoint(0, labelMetrics.ascent()), label);

    if (valueFont)
        painter->setFont(*valueFont);
    const QFontMetrics valueMetrics = painter->fontMetrics();
    const QSize valueSize(valueMetrics.horizontalAdvance(value), valueMetrics.height());
    const DiskTexts::LabelValueLayout layout = DiskTexts::LayOutLabelValue(*pos, labelSize, valueSize);
    if (draw)
        painter->drawText(layout.valueAt + QPoint(0, valueMetrics.ascent()), value);

    *pos = layout.next;
    // The painter's own font comes back only when a label font replaced it: without one, the
    // line is drawn in the caller's current font and the value font stays selected.
    if (labelFont)
        painter->setFont(previousFont);
    return layout.size;
}

QString CGenericDisk::GetReportHeader(unsigned nTextId)
{
    const QString applicationName =
        QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("sectorix");
    return DiskTexts::ReportHeader(applicationName, DiskTexts::ComputerName(), nTextId);
}

void CGenericDisk::CloseView()
{
    CDiskView* view = m_pView;
    m_pView = nullptr;
    delete view;
}

void CGenericDisk::Refresh()
{
    RefreshFrom(*CDriveMap::TakeSnapshot());
}

void CGenericDisk::RefreshFrom(const CDriveSnapshot&)
{
    EnableSelector(m_bPresent);
}

void CGenericDisk::MarkNotAnswering()
{
    m_bPresent = true;
    m_bNotAnswering = true;
    m_bExamining = false;
    m_Findings.clear();
    EnableSelector(true);
}

QString CGenericDisk::GetDevicePath()
{
    return m_strDevicePath;
}

CDriveSource CGenericDisk::GetSource() const
{
    return m_Source;
}

void CGenericDisk::SetLocation(const CDriveSource& source, const QString& devicePath)
{
    m_Source = source;
    m_strDevicePath = devicePath;
}

void CGenericDisk::AddFindingLines(std::vector<DiskTexts::LabelValue>& lines) const
{
    for (DiskTexts::LabelValue& line : DriveCheck::FindingLines(m_Findings))
        lines.push_back(std::move(line));
}

void CGenericDisk::AddStatusLine(std::vector<DiskTexts::LabelValue>& lines) const
{
    if (m_bNotAnswering)
        lines.push_back(DiskTexts::NotAnsweringLine());
}
