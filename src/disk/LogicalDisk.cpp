#include "disk/LogicalDisk.h"

#include "disk/LogDiskInfo.h"
#include "platform/SectorDevice.h"

#include <QColor>

namespace {

constexpr int kFirstSelectorId = 1700;
constexpr std::uint8_t kPartitionTypeUnknown = 0xFF;
// The partition, volume and free-space queries: a drive for which all three fail is absent.
constexpr int kVolumeQueries = 3;

}  // namespace

CLogicalDisk::CLogicalDisk(int nIndex, QWidget* parent) : CGenericDisk(nIndex, parent)
{
    CreateSelector(QStringLiteral("PartDisk"), kFirstSelectorId + nIndex, GetShortName(), QColor(Qt::black));
    Refresh();
}

CLogicalDisk::~CLogicalDisk()
{
    CloseView();
}

CExtString& CLogicalDisk::GetTitle(CExtString& title)
{
    title = DiskTexts::LogicalTitle(GetShortName(), Data());
    return title;
}

void CLogicalDisk::ShowInfo(const QPoint& screenPoint)
{
    if (!m_pButton)
        return;
    auto* panel = new CLogDiskInfo(m_pParent, screenPoint);
    if (!panel->IsBuilt()) {
        delete panel;
        return;
    }
    m_pButton->SetPopup(panel);
    panel->Fill(*this);
}

void CLogicalDisk::Refresh()
{
    const std::optional<CDriveSource> source = CDriveMap::LogicalSource(m_nIndex);
    m_Source = source.value_or(CDriveSource{});
    m_strDevicePath = QString::fromStdString(CDriveMap::LogicalDisplayPath(m_nIndex));

    m_bPresent = false;
    const bool letterExists = m_nIndex >= 0 && m_nIndex < CDriveMap::kLogicalPositions &&
                              (CDriveMap::LogicalDriveMask() >> m_nIndex & 1U) != 0;
    if (letterExists) {
        int failedQueries = 0;
        if (const std::unique_ptr<CSectorDevice> device =
                source ? CSectorDevice::Open(*source, DeviceAccess::Read) : nullptr) {
            m_bPresent = true;
            if (const std::optional<CPartitionInfo> partition = CDriveMap::PartitionInfo(m_nIndex)) {
                m_Partition = *partition;
            } else {
                m_Partition.lengthBytes = 0;
                m_Partition.type = kPartitionTypeUnknown;
                ++failedQueries;
            }
            if (const std::optional<CDiskPerformance> performance = CDriveMap::LogicalPerformance(m_nIndex))
                m_Performance = *performance;
            else
                ClearPerformanceCounters();
        }

        m_nDriveType = CDriveMap::DriveType(m_nIndex).value_or(0);

        if (const std::optional<CVolumeInfo> volume = CDriveMap::VolumeInfo(m_nIndex)) {
            m_szVolumeName = QString::fromStdString(volume->label);
            m_dwSerialNumber = volume->serial;
            m_dwMaxComponentLength = volume->maxComponentLength;
            m_dwFileSystemFlags = volume->fileSystemFlags;
            m_szFileSystemName = QString::fromStdString(volume->fileSystemName);
        } else {
            m_szVolumeName.clear();
            m_szFileSystemName.clear();
            m_dwMaxComponentLength = 0;
            m_dwSerialNumber = 0;
            m_dwFileSystemFlags = kFsFlagsUnknown;
            ++failedQueries;
        }

        if (const std::optional<CFreeSpace> space = CDriveMap::FreeSpace(m_nIndex)) {
            m_dwSectorsPerCluster = space->sectorsPerCluster;
            m_dwBytesPerSector = space->bytesPerSector;
            m_dwFreeClusters = space->freeClusters;
            m_dwTotalClusters = space->totalClusters;
        } else {
            m_dwSectorsPerCluster = 0;
            m_dwBytesPerSector = 0;
            m_dwFreeClusters = kFreeClustersUnknown;
            m_dwTotalClusters = 0;
            ++failedQueries;
        }

        if (failedQueries == kVolumeQueries)
            m_bPresent = false;
    }
    EnableSelector(m_bPresent);
}

QString CLogicalDisk::GetDevicePath()
{
    return m_strDevicePath;
}

CDriveSource CLogicalDisk::GetSource() const
{
    return m_Source;
}

QString CLogicalDisk::GetShortName()
{
    return QString(QChar(u'A' + m_nIndex));
}

std::uint8_t CLogicalDisk::GetFileSystemKind()
{
    return DiskTexts::FileSystemKindOf(m_Partition.type, m_szFileSystemName);
}

std::uint64_t CLogicalDisk::GetCylinders()
{
    return 0;
}

std::uint64_t CLogicalDisk::GetTracksPerCylinder()
{
    return 0;
}

std::uint64_t CLogicalDisk::GetSectorsPerTrack()
{
    return GetTotalSectors();
}

std::uint32_t CLogicalDisk::GetBytesPerSector()
{
    return m_dwBytesPerSector;
}

std::uint64_t CLogicalDisk::GetTotalSectors()
{
    return DiskTexts::LogicalTotalSectors(Data());
}

std::vector<DiskTexts::LabelValue> CLogicalDisk::Lines() const
{
    return DiskTexts::LogicalDiskLines(Data());
}

DiskTexts::LogicalDiskData CLogicalDisk::Data() const
{
    DiskTexts::LogicalDiskData data;
    data.volumeName = m_szVolumeName;
    data.fileSystemName = m_szFileSystemName;
    data.fileSystemFlags = m_dwFileSystemFlags;
    data.serialNumber = m_dwSerialNumber;
    data.maxComponentLength = m_dwMaxComponentLength;
    data.driveType = m_nDriveType;
    data.sectorsPerCluster = m_dwSectorsPerCluster;
    data.bytesPerSector = m_dwBytesPerSector;
    data.freeClusters = m_dwFreeClusters;
    data.totalClusters = m_dwTotalClusters;
    data.partitionLengthBytes = m_Partition.lengthBytes;
    data.partitionType = m_Partition.type;
    data.performance = m_Performance;
    return data;
}
