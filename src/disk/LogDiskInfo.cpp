#include "disk/LogDiskInfo.h"

#include "disk/LogicalDisk.h"

CLogDiskInfo::CLogDiskInfo(QWidget* parent, const QPoint& screenPoint)
    : CDiskInfo(parent, screenPoint, QStringLiteral("LogDiskInfo"))
{
}

void CLogDiskInfo::Fill(CLogicalDisk& disk)
{
    const std::vector<DiskInfoRows::Row> rows = DiskInfoRows::LogicalRows(disk.Lines());
    CExtString title;
    CDiskInfo::Fill(disk.GetTitle(title), rows);
}
