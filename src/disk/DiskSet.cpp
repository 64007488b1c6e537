#include "disk/DiskSet.h"

#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"

std::vector<std::unique_ptr<CGenericDisk>> CreateAllDisks(QWidget* parent, bool examine)
{
    const std::shared_ptr<const CDriveSnapshot> snapshot = examine ? CDriveMap::TakeSnapshot() : nullptr;
    std::vector<std::unique_ptr<CGenericDisk>> disks;
    disks.reserve(CDriveMap::kPhysicalPositions + CDriveMap::kLogicalPositions);
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
        disks.push_back(std::make_unique<CPhysicalDisk>(n, parent, snapshot.get()));
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
        disks.push_back(std::make_unique<CLogicalDisk>(n, parent, snapshot.get()));
    return disks;
}

QString StatusReportText(std::span<CGenericDisk* const> disks, const QString& lineEnd)
{
    QString text;
    for (CGenericDisk* disk : disks)
        if (disk)
            disk->AppendReport(text);
    if (lineEnd != QLatin1String("\r\n"))
        text.replace(QLatin1String("\r\n"), lineEnd);
    return text;
}
