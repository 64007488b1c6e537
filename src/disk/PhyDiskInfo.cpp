#include "disk/PhyDiskInfo.h"

#include "disk/PhysicalDisk.h"

CPhyDiskInfo::CPhyDiskInfo(QWidget* parent, const QPoint& screenPoint)
    : CDiskInfo(parent, screenPoint, QStringLiteral("PhyDiskInfo"))
{
}

void CPhyDiskInfo::Fill(CPhysicalDisk& disk)
{
    const std::vector<DiskInfoRows::Row> rows = DiskInfoRows::PhysicalRows(disk.Lines());
    CExtString title;
    CDiskInfo::Fill(disk.GetTitle(title), rows);
}
