// A lettered drive, A to Z: a partition or volume, addressed by sector number only.
#pragma once

#include "disk/GenericDisk.h"

class CLogicalDisk : public CGenericDisk
{
public:
    // Binds the drive to selector 1700 + nIndex of `parent` (none without a parent) and
    // examines it from a snapshot of its own. nIndex 0 to 25 stands for the letters A to Z.
    CLogicalDisk(int nIndex, QWidget* parent);
    // The same, not examined (absent, selector disabled).
    CLogicalDisk(int nIndex, QWidget* parent, std::nullptr_t);
    ~CLogicalDisk() override;

    CExtString& GetTitle(CExtString& title) override;
    // Shows the drive's information panel at the screen point until the right button is
    // released.
    void ShowInfo(const QPoint& screenPoint) override;
    void RefreshFrom(const CDriveSnapshot& snapshot) override;
    void MarkNotAnswering() override;
    // Takes what an examination of this letter found.
    void Apply(const CLogicalExamination& found);
    QString GetShortName() override;
    std::uint8_t GetFileSystemKind() override;
    std::uint64_t GetCylinders() override;
    std::uint64_t GetTracksPerCylinder() override;
    // The number of sectors: the drive is one track of all its sectors.
    std::uint64_t GetSectorsPerTrack() override;
    std::uint32_t GetBytesPerSector() override;
    // The whole volume: its length over the sector size, or its cluster area when the length
    // is not known.
    std::uint64_t GetTotalSectors() override;

    // The label/value lines of the drive, in report order.
    std::vector<DiskTexts::LabelValue> Lines() const override;
    // What the drive knows, for the texts.
    DiskTexts::LogicalDiskData Data() const;

    // Each member holds its unknown marker when the query that fills it failed.
    QString m_szVolumeName;                              // empty when unknown
    QString m_szFileSystemName;                          // "NTFS" ...; empty when unknown
    std::uint32_t m_dwFileSystemFlags = kFsFlagsUnknown; // kFs* bits
    std::uint32_t m_dwSerialNumber = 0;
    std::uint32_t m_dwMaxComponentLength = 0;
    std::uint32_t m_nDriveType = 0;                      // kDrive* code
    std::uint32_t m_dwSectorsPerCluster = 0;
    std::uint32_t m_dwBytesPerSector = 0;
    std::uint32_t m_dwFreeClusters = kFreeClustersUnknown;
    std::uint32_t m_dwTotalClusters = 0;
    // Length 0 and type 0xFF when the partition query failed.
    CPartitionInfo m_Partition;

private:
    void SetData(const DiskTexts::LogicalDiskData& data);
};
