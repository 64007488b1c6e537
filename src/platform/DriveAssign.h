// The rules that give the 36 drive positions: a pure function of what the scan found and of
// the attached images, so that every rule can be tested without the machine's drives.
#pragma once

#include "platform/AttachedImage.h"
#include "platform/DriveScan.h"
#include "platform/DriveSource.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kPhysicalPositionCount = 10;  // 0, 1 floppies; 2..9 hard disks 0..7
inline constexpr int kFirstHardDiskPosition = 2;
inline constexpr int kLetterCount = 26;             // A..Z

enum class DiskKind { FloppyDevice, FloppyImage, HostDisk, Image };

struct CDisk
{
    DiskKind kind = DiskKind::HostDisk;
    CDriveSource source;
    std::string kernelName;    // host devices and attached block devices
    std::string displayPath;
    int attachedIndex = -1;    // images: index in the attached list
};

enum class VolumeKind {
    Floppy,          // letters A and B, over the floppy drive or image
    HostPartition,   // a partition node of a hard disk
    HostWholeDisk,   // a file system on a whole hard disk
    CdDrive,
    VirtualVolume,   // md, dm, ram, zram
    ImagePartition,  // a byte range of an attached image or device
    ImageVolume,     // an attached bare volume
};

struct CVolume
{
    VolumeKind kind = VolumeKind::HostPartition;
    CDriveSource source;
    std::string kernelName;       // host volumes, attached block devices
    std::string diskKernelName;   // HostPartition: its whole disk
    std::string displayPath;
    bool removable = false;       // Floppy: always
    bool remote = false;          // attached network block device
    BlkidProbe::CTableEntry entry;  // ImagePartition: its table entry
};

struct CDriveLayout
{
    std::array<std::optional<CDisk>, kPhysicalPositionCount> disks;
    std::array<std::optional<CVolume>, kLetterCount> letters;
    std::uint32_t mask = 0;             // bit n: letter n is given
    std::vector<std::string> unplaced;  // attached paths that got no position at all
};

namespace DriveAssign {

// Positions, in this order:
//   floppies 0 and 1: /dev/fd0 and /dev/fd1, then floppy images in the free ones;
//   hard disks 2 to 9: the attached partitioned images in the order named, then the scan's
//     hard disks in its order; the first eight;
//   letters A and B: the floppies; C onward: the volumes of the attached images in the order
//     named (partitions of partitioned images, bare volumes), then the partitions of the
//     machine's hard disks in disk and partition order, their whole-disk file systems, CD/DVD
//     drives and virtual volumes; letters past Z are not given.
// A device named by the user that the scan lists already (CAttached::listed) keeps the scan's
// form and comes first among the scan's drives of its kind: a whole disk, or the disk of a named
// partition, before the other hard disks in the order named; a CD/DVD drive or virtual volume
// before the others. An available attached path that gets neither a hard disk nor a letter is
// listed in unplaced.
CDriveLayout AssignPositions(const CMachineScan& scan, const std::vector<CAttached>& attached);

// The scan in the order AssignPositions uses: the named devices moved to the front of their
// lists, the others in the scan's order.
CMachineScan NamedDevicesFirst(CMachineScan scan, const std::vector<CAttached>& attached);

}  // namespace DriveAssign
