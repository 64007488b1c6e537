#include "disk/PhysicalDisk.h"

#include "disk/PhyDiskInfo.h"
#include "platform/SectorDevice.h"

#include <QColor>
#include <array>

namespace {

constexpr int kFirstSelectorId = 1900;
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

void AcquireHardDiskTable()
{
    HardDiskTable& table = SharedHardDiskTable();
    if (table.references++ > 0)
        return;
    for (int disk = 0; disk < kHardDisks; ++disk)
        table.entries[disk] = CDriveMap::HardDiskInfo(disk + CDriveMap::kFirstHardDisk);
}

void ReleaseHardDiskTable()
{
    HardDiskTable& table = SharedHardDiskTable();
    if (--table.references == 0)
        table.entries = {};
}

}  // namespace

CPhysicalDisk::CPhysicalDisk(int nIndex, QWidget* parent) : CGenericDisk(nIndex, parent)
{
    AcquireHardDiskTable();
    QString bitmap = QStringLiteral("FlopDisk");
    if (!IsFloppy()) {
        const std::optional<CHardDiskInfo> entry = HardDiskEntry();
        bitmap = entry && entry->ide ? QStringLiteral("AtIdDisk") : QStringLiteral("ScsiDisk");
    }
    CreateSelector(bitmap, kFirstSelectorId + nIndex, GetShortName(), kLabelColor);
    Refresh();
}

CPhysicalDisk::~CPhysicalDisk()
{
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
    if (!m_pButton)
        return;
    auto* panel = new CPhyDiskInfo(m_pParent, screenPoint);
    if (!panel->IsBuilt()) {
        delete panel;
        return;
    }
    m_pButton->SetPopup(panel);
    panel->Fill(*this);
}

void CPhysicalDisk::Refresh()
{
    const std::optional<CDriveSource> source = CDriveMap::PhysicalSource(m_nIndex);
    m_Source = source.value_or(CDriveSource{});
    m_strDevicePath = QString::fromStdString(CDriveMap::PhysicalDisplayPath(m_nIndex));

    const std::unique_ptr<CSectorDevice> device =
        source ? CSectorDevice::Open(*source, DeviceAccess::Query) : nullptr;
    m_bPresent = device != nullptr;
    if (device) {
        m_Geometry = CDriveMap::Geometry(m_nIndex).value_or(CDiskGeometry{});
        if (const std::optional<CDiskPerformance> performance = CDriveMap::PhysicalPerformance(m_nIndex))
            m_Performance = *performance;
        else
            ClearPerformanceCounters();
    }
    EnableSelector(m_bPresent);
}

QString CPhysicalDisk::GetDevicePath()
{
    return m_strDevicePath;
}

CDriveSource CPhysicalDisk::GetSource() const
{
    return m_Source;
}

QString CPhysicalDisk::GetShortName()
{
    if (IsFloppy())
        return QString(QChar(u'A' + m_nIndex));
    return QString::number(m_nIndex - CDriveMap::kFirstHardDisk);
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
    return DiskTexts::PhysicalDiskLines(HardDiskEntry(), m_Geometry, m_Performance);
}

std::optional<CHardDiskInfo> CPhysicalDisk::HardDiskEntry() const
{
    if (IsFloppy() || m_nIndex >= CDriveMap::kPhysicalPositions)
        return std::nullopt;
    return SharedHardDiskTable().entries[m_nIndex - CDriveMap::kFirstHardDisk];
}
