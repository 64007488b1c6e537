// A whole drive: floppy drive A or B (positions 0 and 1) or hard disk 0 to 7 (positions 2
// to 9), addressed by cylinder, head and sector.
#pragma once

#include "disk/GenericDisk.h"

class CPhysicalDisk : public CGenericDisk
{
public:
    // Binds the drive to selector 1900 + nIndex of `parent` (none without a parent) and
    // examines it from a snapshot of its own.
    CPhysicalDisk(int nIndex, QWidget* parent);
    // The same, not examined (absent, selector disabled): `snapshot` (null: the kept one)
    // tells only how the hard disks are attached, which reads no device.
    CPhysicalDisk(int nIndex, QWidget* parent, const CDriveSnapshot* snapshot);
    ~CPhysicalDisk() override;

    CExtString& GetTitle(CExtString& title) override;
    // Shows the drive's information panel at the screen point until the right button is
    // released.
    void ShowInfo(const QPoint& screenPoint) override;
    void RefreshFrom(const CDriveSnapshot& snapshot) override;
    void MarkNotAnswering() override;
    // Takes what an examination of this position found.
    void Apply(const CPhysicalExamination& found);
    QString GetShortName() override;
    std::uint8_t GetFileSystemKind() override;
    std::uint64_t GetCylinders() override;
    std::uint64_t GetTracksPerCylinder() override;
    std::uint64_t GetSectorsPerTrack() override;
    std::uint32_t GetBytesPerSector() override;
    std::uint64_t GetTotalSectors() override;

    // The label/value lines of the drive, in report order.
    std::vector<DiskTexts::LabelValue> Lines() const override;
    // How hard disk `nIndex` is attached, as the shared table recorded it; nothing for a
    // floppy drive or a disk the table does not place.
    std::optional<CHardDiskInfo> HardDiskEntry() const;

    // All zero when the geometry query failed.
    CDiskGeometry m_Geometry;

private:
    bool IsFloppy() const { return m_nIndex < CDriveMap::kFirstHardDisk; }
};
