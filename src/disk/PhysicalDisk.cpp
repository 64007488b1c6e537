/*
 * Represents a floppy drive or hard disk by its geometry, performance counters and attachment. The
 * attachment comes from one table that the physical drive objects share and count: the constructor
 * acquires it before choosing the selector's bitmap, and the destructor releases it. Geometry and
 * counters arrive later through Apply, from RefreshFrom or from an examination made elsewhere. The
 * count takes no lock, as drive objects belong to the user-interface thread.
 */
#include "disk/PhysicalDisk.h"

#include "disk/PhyDiskInfo.h"

#include <QColor>
#include <array>

namespace {

constexpr int kFirstSelectorId = 1900;
// Positions 2 to 9 hold hard disks: 10 - 2 = 8 entries.
constexpr int kHardDisks = CDriveMap::kPhysicalPositions - CDriveMap::kFirstHardDisk;
const QColor kLabelColor(255, 64, 64);

// How each hard disk is attached, read once when the first physical drive object is made and
// kept until the last one is gone: entry n describes hard disk n (position n + 2).
struct HardDiskTable
{
    std::array<std::optional<CHardDiskInfo>, kHardDisks> entries;
    int references = 0;
};

HardDiskTable& SharedHardDiskTable()
{
    static HardDiskTable table;
    return table;
}

void AcquireHardDiskTable(const CDriveSnapshot* snapshot)
{
    HardDiskTable& table = SharedHardDiskTable();
    // The count before the increment decides: the first object sees 0 and fills the table, the
    // second sees 1 and returns, its snapshot unused.
    if (table.references++ > 0)
        return;
    // Keeps the shared snapshot alive while `from` refers into it.
    const std::shared_ptr<const CDriveSnapshot> kept = snapshot ? nullptr : CDriveMap::Current();
    const CDriveSnapshot& from = snapshot ? *snapshot : *kept;
    for (int disk = 0; disk < kHardDisks; ++disk)
        table.entries[disk] = from.HardDiskInfo(disk + CDriveMap::kFirstHardDisk);
}

void ReleaseHardDiskTable()
{
    HardDiskTable& table = SharedHardDiskTable();
    // Emptied with the last object, so that the next first one reads the attachments afresh.
    if (--table.references == 0)
        table.entries = {};
}

}  // namespace

CPhysicalDisk::CPhysicalDisk(int nIndex, QWidget* parent) : CPhysicalDisk(nIndex, parent, nullptr)
{
    Refresh();
}

CPhysicalDisk::CPhysicalDisk(int nIndex, QWidget* parent, const CDriveSnapshot* snapshot) : CGenericDisk(nIndex, parent)
{
    AcquireHardDiskTable(snapshot);
    QString bitmap = QStringLiteral("FlopDisk");
    if (!IsFloppy()) {
        const std::optional<CHardDiskInfo> entry = HardDiskEntry();
        // A hard disk without an entry gets the ScsiDisk bitmap too.
        bitmap = entry && entry->ide ? QStringLiteral("AtIdDisk") : QStringLiteral("ScsiDisk");
    }
    CreateSelector(bitmap, kFirstSelectorId + nIndex, GetShortName(), kLabelColor);
    EnableSelector(false);
}

CPhysicalDisk::~CPhysicalDisk()
{
    // The window goes first, while the table is still held for HardDiskEntry, which Lines reads.
    CloseView();
    ReleaseHardDiskTable();
}

CExtString& CPhysicalDisk::GetTitle(CExtString& title)
{
    title = DiskTexts::PhysicalTitle(GetShortName(), m_Geometry);
    return title;
}

void CPhysicalDisk::ShowInfo(const QPoint& screenPoint)
{
    ShowPanel<CPhyDiskInfo>(*this, screenPoint);
}

void CPhysicalDisk::RefreshFrom(const CDriveSnapshot& snapshot)
{
    Apply(DriveExamination::ExaminePhysical(snapshot, m_nIndex));
}

void CPhysicalDisk::Apply(const CPhysicalExamination& found)
{
    SetLocation(found.source, found.devicePath);
    m_bPresent = found.present;
    m_bNotAnswering = false;
    m_bExamining = false;
    m_Findings = found.findings;
    // An absent drive keeps its former geometry and counters, so m_bPresent, not a nonzero size,
    // tells whether it is there.
    if (found.present) {
        m_Geometry = found.geometry;
        DriveExamination::MergePerformance(m_Performance, found.performance);
    }
    EnableSelector(m_bPresent);
}

void CPhysicalDisk::MarkNotAnswering()
{
    CGenericDisk::MarkNotAnswering();
    m_Geometry = CDiskGeometry{};
    DriveExamination::MergePerformance(m_Performance, std::nullopt);
}

QString CPhysicalDisk::GetShortName()
{
    return DiskTexts::PhysicalShortName(m_nIndex);
}

std::uint8_t CPhysicalDisk::GetFileSystemKind()
{
    return DiskTexts::kKindUnknown;
}

std::uint64_t CPhysicalDisk::GetCylinders()
{
    return m_Geometry.cylinders;
}

std::uint64_t CPhysicalDisk::GetTracksPerCylinder()
{
    return m_Geometry.tracksPerCylinder;
}

std::uint64_t CPhysicalDisk::GetSectorsPerTrack()
{
    return m_Geometry.sectorsPerTrack;
}

std::uint32_t CPhysicalDisk::GetBytesPerSector()
{
    return m_Geometry.bytesPerSector;
}

std::uint64_t CPhysicalDisk::GetTotalSectors()
{
    return DiskTexts::PhysicalTotalSectors(m_Geometry);
}

std::vector<DiskTexts::LabelValue> CPhysicalDisk::Lines() const
{
    std::vector<DiskTexts::LabelValue> lines = DiskTexts::PhysicalDiskLines(HardDiskEntry(), m_Geometry, m_Performance);
    AddFindingLines(lines);
    AddStatusLine(lines);
    return lines;
}

std::optional<CHardDiskInfo> CPhysicalDisk::HardDiskEntry() const
{
    // The upper bound protects the array: position 9 gives entry 7, the last, while position 10
    // would give entry 8, past the end.
    if (IsFloppy() || m_nIndex >= CDriveMap::kPhysicalPositions)
        return std::nullopt;
    return SharedHardDiskTable().entries[m_nIndex - CDriveMap::kFirstHardDisk];
}
