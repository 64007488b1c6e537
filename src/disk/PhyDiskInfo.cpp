/*
 * Fills the panel of a physical drive from a single call of its Lines, so caption and rows show
 * the same values.
 */
#include "disk/PhyDiskInfo.h"

#include "disk/PhysicalDisk.h"

CPhyDiskInfo::CPhyDiskInfo(QWidget* parent, const QPoint& screenPoint)
    : CDiskInfo(parent, screenPoint, QStringLiteral("PhyDiskInfo"))
{
}

void CPhyDiskInfo::Fill(CPhysicalDisk& disk)
{
    const std::vector<DiskTexts::LabelValue> lines = disk.Lines();
    CExtString title;
    disk.GetTitle(title);
    CDiskInfo::Fill(DiskInfoRows::Caption(title, DiskInfoRows::PhysicalExtraText(lines)), DiskInfoRows::PhysicalRows(lines));
}
