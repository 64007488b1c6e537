/*
 * Keeps what is known of one lettered drive and turns it into a title, report lines and sector
 * counts. An examination, run here by RefreshFrom or handed in from outside, enters through Apply:
 * Data copies the members out, Merge works the answers in and SetData writes them back.
 * MarkNotAnswering takes the same path with an empty examination. Until one of them runs, the
 * drive stays absent and its selector disabled.
 */
#include "disk/LogicalDisk.h"

#include "disk/LogDiskInfo.h"

#include <QColor>

namespace {

constexpr int kFirstSelectorId = 1700;

}  // namespace

CLogicalDisk::CLogicalDisk(int nIndex, QWidget* parent) : CLogicalDisk(nIndex, parent, nullptr)
{
    Refresh();
}

CLogicalDisk::CLogicalDisk(int nIndex, QWidget* parent, std::nullptr_t) : CGenericDisk(nIndex, parent)
{
    CreateSelector(QStringLiteral("PartDisk"), kFirstSelectorId + nIndex, GetShortName(), QColor(Qt::black));
    EnableSelector(false);
}

CLogicalDisk::~CLogicalDisk()
{
    // The closing window may ask for the drive's names; by the base destructor those overrides
    // would be gone.
    CloseView();
}

CExtString& CLogicalDisk::GetTitle(CExtString& title)
{
    title = DiskTexts::LogicalTitle(GetShortName(), Data());
    return title;
}

void CLogicalDisk::ShowInfo(const QPoint& screenPoint)
{
    ShowPanel<CLogDiskInfo>(*this, screenPoint);
}

void CLogicalDisk::RefreshFrom(const CDriveSnapshot& snapshot)
{
    Apply(DriveExamination::ExamineLogical(snapshot, m_nIndex));
}

void CLogicalDisk::Apply(const CLogicalExamination& found)
{
    // Location, presence and findings follow the examination even when the letter has no volume;
    // only the merged values below then stay.
    SetLocation(found.source, found.devicePath);
    m_bPresent = found.present;
    m_bNotAnswering = false;
    m_bExamining = false;
    m_Findings = found.findings;
    DiskTexts::LogicalDiskData data = Data();
    DriveExamination::Merge(data, found);
    SetData(data);
    // SetData wrote just the partition's length and type, so the whole record is replaced here,
    // after it. If the device did not open, its other fields stay.
    if (found.letterGiven && found.opened)
        m_Partition = found.partition.value_or(CPartitionInfo{});
    EnableSelector(m_bPresent);
}

void CLogicalDisk::MarkNotAnswering()
{
    CGenericDisk::MarkNotAnswering();
    CLogicalExamination nothing;
    nothing.index = m_nIndex;
    // With letterGiven set, Merge counts each empty answer as a failed query and writes its
    // unknown marker; left false, the old values would survive.
    nothing.letterGiven = true;
    nothing.opened = true;
    DiskTexts::LogicalDiskData data = Data();
    DriveExamination::Merge(data, nothing);
    SetData(data);
    m_Partition = CPartitionInfo{};
}

QString CLogicalDisk::GetShortName()
{
    return DiskTexts::LogicalShortName(m_nIndex);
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
    // One track holds the drive, yet cylinders and tracks are 0, so multiplying the three gives 0;
    // the size comes from GetTotalSectors.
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
    std::vector<DiskTexts::LabelValue> lines = DiskTexts::LogicalDiskLines(Data());
    AddFindingLines(lines);
    AddStatusLine(lines);
    return lines;
}

// The mirror of Data: a field copied by only one of the two would be lost or reset on its way
// through Merge.
void CLogicalDisk::SetData(const DiskTexts::LogicalDiskData& data)
{
    m_szVolumeName = data.volumeName;
    m_szFileSystemName = data.fileSystemName;
    m_dwFileSystemFlags = data.fileSystemFlags;
    m_dwSerialNumber = data.serialNumber;
    m_dwMaxComponentLength = data.maxComponentLength;
    m_nDriveType = data.driveType;
    m_dwSectorsPerCluster = data.sectorsPerCluster;
    m_dwBytesPerSector = data.bytesPerSector;
    m_dwFreeClusters = data.freeClusters;
    m_dwTotalClusters = data.totalClusters;
    m_Partition.lengthBytes = data.partitionLengthBytes;
    m_Partition.type = data.partitionType;
    m_Performance = data.performance;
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
