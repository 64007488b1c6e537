/*
 * Makes the drive objects in position order, physical ones first, and hands each its share of one
 * examination when asked to. The other functions walk such a list to count the drives still being
 * examined or to join their report blocks, and pass over null entries.
 */
#include "disk/DiskSet.h"

#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"

std::vector<std::unique_ptr<CGenericDisk>> CreateAllDisks(QWidget* parent, bool examine)
{
    // Taking a snapshot reads no device; examining it does.
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();
    std::vector<std::unique_ptr<CGenericDisk>> disks;
    disks.reserve(DriveExamination::kPositions);
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
        disks.push_back(std::make_unique<CPhysicalDisk>(n, parent, snapshot.get()));
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
        disks.push_back(std::make_unique<CLogicalDisk>(n, parent, nullptr));
    if (!examine)
        return disks;
    const CExaminations found = DriveExamination::ExamineAll(*snapshot);
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
        static_cast<CPhysicalDisk&>(*disks[n]).Apply(found.physical[n]);
    // The casts hold only because the loops above filled the slots in this order: the letters
    // follow the physical positions, so C (n = 2) is at kPhysicalPositions + 2.
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
        static_cast<CLogicalDisk&>(*disks[CDriveMap::kPhysicalPositions + n]).Apply(found.logical[n]);
    return disks;
}

CDiskEvents& CDiskEvents::Instance()
{
    static CDiskEvents events;
    return events;
}

int DrivesBeingExamined(std::span<CGenericDisk* const> disks)
{
    int count = 0;
    for (const CGenericDisk* disk : disks)
        count += disk && disk->m_bExamining ? 1 : 0;
    return count;
}

QString StatusReportText(std::span<CGenericDisk* const> disks, const QString& lineEnd)
{
    QString text;
    for (CGenericDisk* disk : disks)
        if (disk)
            disk->AppendReport(text);
    // The drives append their blocks without being told a line end, so another one is put in
    // afterwards over the whole text.
    if (lineEnd != QLatin1String("\r\n"))
        text.replace(QLatin1String("\r\n"), lineEnd);
    return text;
}
