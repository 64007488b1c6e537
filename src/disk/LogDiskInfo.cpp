/*
 * Fills the panel of a lettered drive from a single call of its Lines, so caption and rows show
 * the same values.
 */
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
    CDiskInfo::Fill(DiskInfoRows::Caption(title, DiskInfoRows::LogicalExtraText(lines)), DiskInfoRows::LogicalRows(lines));
}
