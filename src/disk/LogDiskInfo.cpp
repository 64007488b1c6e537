#include "disk/LogDiskInfo.h"

#include "disk/LogicalDisk.h"

CLogDiskInfo::CLogDiskInfo(QWidget* parent, const QPoint& screenPoint)
    : CDiskInfo(parent, screenPoint, QStringLiteral("LogDiskInfo"))
{
}

void CLogDiskInfo::Fill(CLogicalDisk& disk)
{
    const std::vector<DiskTexts::LabelValue> lines = disk.Lines();
    CExtString title;
    disk.GetTitle(title);
    const QString extra = DiskInfoRows::LogicalExtraText(lines);
    CDiskInfo::Fill(extra.isEmpty() ? QString(title) : title + QStringLiteral(" - ") + extra,
                    DiskInfoRows::LogicalRows(lines));
}
