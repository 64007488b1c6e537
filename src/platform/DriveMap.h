// The 36 drive positions and what Linux answers about each of them.
//
// Physical positions: 0 and 1 are the floppy drives A and B (/dev/fd0, /dev/fd1, or attached
// floppy images), 2 to 9 are hard disks 0 to 7: whole disks from /sys/block, ATA disks first,
// then sd*, nvme*, vd*, mmcblk*, xvd* and loop devices that have a backing file, each group in
// kernel-name order (loop2 before loop10), then attached partitioned images; the first eight.
//
// Logical positions: 0 to 25 are the letters A to Z. A and B are the floppies; C onward, in
// order: the partitions of hard disks 0 to 7 in disk and partition order (extended-partition
// containers excluded), whole-disk file systems of hard disks 0 to 7, CD/DVD drives (sr*),
// md, dm, ram and zram volumes, then attached bare volumes and the partitions of attached images
// beyond hard disk 7; letters past Z are not given.
//
// Every function is static, thread-safe and cheap: the map is built once and kept while
// /proc/partitions and the attached files are unchanged, so a disk that appears or a loop
// device that is detached shows at the next call. Queries open what they need for the length of
// the call only, with O_NONBLOCK, and fail (nothing) rather than wait for an absent medium;
// EACCES and EPERM on any node make that query fail and nothing else. A position or letter out
// of range, or without a drive, makes every query answer nothing. Nothing here throws.
#pragma once

#include "platform/DriveSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Geometry of a physical drive. Cylinders are rounded up so that every sector can be addressed:
// cylinders x tracksPerCylinder x sectorsPerTrack x bytesPerSector >= size.
struct CDiskGeometry
{
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0; // heads
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;    // logical block size
};

// I/O counters since boot (/sys/block/DEV/stat), scaled so that readKiB / readTimeMs x 1000 is
// the read rate in Ko/s.
struct CDiskPerformance
{
    std::uint64_t readKiB = 0;      // kibibytes read
    std::uint64_t writtenKiB = 0;   // kibibytes written
    std::uint64_t readTimeMs = 0;   // milliseconds spent reading
    std::uint64_t writeTimeMs = 0;  // milliseconds spent writing
    std::uint32_t readCount = 0;    // read requests completed
    std::uint32_t writeCount = 0;   // write requests completed
    std::uint32_t queueDepth = 0;   // requests in flight now
};

// Where a volume lies on its disk and the type byte of its partition-table entry.
struct CPartitionInfo
{
    std::uint64_t startBytes = 0;   // offset of the volume on its whole disk or image
    std::uint64_t lengthBytes = 0;
    std::uint8_t type = 0xFF;       // MBR type byte (FileSystemTypes.h has the mappings):
                                    // an MBR entry gives its own byte; a GPT entry the nearest
                                    // MBR byte of its type GUID (Microsoft basic data by its
                                    // file system, Linux 0x83, swap 0x82, LVM 0x8E, RAID 0xFD,
                                    // EFI 0xEF, others 0xFF); a volume without a table entry
                                    // (whole-disk file system, floppy, md/dm, bare image) the
                                    // byte of its file system: NTFS/exFAT 0x07, FAT12 0x01,
                                    // FAT16 0x06, FAT32 0x0C, anything else 0x83, nothing
                                    // recognised 0xFF. 0xFF too when the table cannot be read.
    std::uint32_t number = 0;       // partition number, 1-based; 0 for a volume without a table
    bool bootable = false;          // MBR boot indicator 0x80 (GPT: legacy BIOS bootable bit)
};

// File-system flags, as the volume information reports them.
inline constexpr std::uint32_t kFsCaseSensitive = 0x1;        // FS_CASE_SENSITIVE
inline constexpr std::uint32_t kFsCaseIsPreserved = 0x2;      // FS_CASE_IS_PRESERVED
inline constexpr std::uint32_t kFsUnicodeStoredOnDisk = 0x4;  // FS_UNICODE_STORED_ON_DISK
inline constexpr std::uint32_t kFsFlagsUnknown = 0xFFFFFFFF;

// Label, serial and file system of a volume (libblkid; the mount table when the device itself
// cannot be read).
struct CVolumeInfo
{
    std::string label;               // UTF-8, empty when the volume has none
    std::uint32_t serial = 0;        // 32-bit serial the file system stores (NTFS: low half of
                                     // its 64-bit serial; FAT and exFAT: the volume ID; others:
                                     // the first 32 bits of the UUID); 0 when unknown
    std::string fileSystemName;      // "NTFS", "FAT", "FAT32", "exFAT", "CDFS", "UDF", "ext4" ...
    std::uint32_t fileSystemFlags = kFsFlagsUnknown; // kFs* bits; kFsFlagsUnknown when unknown
    std::uint32_t maxComponentLength = 0;            // longest file name; 0 when unknown
};

// Drive type codes.
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdRom = 5;
inline constexpr std::uint32_t kDriveRamDisk = 6;

inline constexpr std::uint32_t kFreeClustersUnknown = 0xFFFFFFFF;

// Cluster counts of a volume: statvfs when it is mounted; else its FAT or NTFS boot sector; else
// one sector per cluster over the whole volume with free clusters unknown. Counts above 32 bits
// are clamped (total to 0xFFFFFFFF, free to 0xFFFFFFFE).
struct CFreeSpace
{
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t freeClusters = kFreeClustersUnknown; // kFreeClustersUnknown when unknown
    std::uint32_t totalClusters = 0;
};

// How a hard disk is attached (sysfs). ATA and IDE transports are IDE; SCSI, SAS, USB and
// anything else addressed by host:channel:target:lun are SCSI, with the host as controller and
// the target as unit; NVMe is SCSI with the controller instance and the namespace id.
struct CHardDiskInfo
{
    bool ide = false;
    std::uint8_t controller = 0;
    std::uint8_t unit = 0;
    std::string identifier;   // "vendor model revision", blanks trimmed, empty parts left out
};

class CDriveMap
{
public:
    static constexpr int kPhysicalPositions = 10; // 0, 1 floppies; 2..9 hard disks 0..7
    static constexpr int kFirstHardDisk = 2;
    static constexpr int kLogicalPositions = 26;  // letters A..Z

    // Attaches image files and devices named on the command line, in order:
    //   - a regular file of a standard floppy size (160, 180, 320, 360, 720, 1200, 1440,
    //     2880 KiB) becomes floppy A, or B when A is taken (by /dev/fd0 or an earlier image);
    //   - one with a partition table (libblkid: MBR or GPT) becomes the next hard disk, and its
    //     partitions get letters; they are read as byte ranges of the path itself;
    //   - anything else is a bare volume and gets a letter.
    // A path already attached, or a device already in the map, is left as it is. Returns one
    // text "path: reason" for each path that cannot be attached (the reason is strerror's, or
    // "not a block device or regular file", "empty"); the others are attached all the same.
    static std::vector<std::string> Attach(const std::vector<std::string>& paths);

    // Forgets every attached image (the map then shows the machine's drives only).
    static void DetachAll();

    // Bit n set when letter n (bit 0 = A) is given to a volume, whether it can be read or not.
    static std::uint32_t LogicalDriveMask();

    // The bytes of physical position 0..9 / letter 0..25, or nothing when there is no drive.
    static std::optional<CDriveSource> PhysicalSource(int physicalIndex);
    static std::optional<CDriveSource> LogicalSource(int letterIndex);

    // A path for people: the device node, the image file, or "FILE (partition N)" for a
    // partition inside an image. Empty when there is no drive.
    static std::string PhysicalDisplayPath(int physicalIndex);
    static std::string LogicalDisplayPath(int letterIndex);

    // Geometry of a physical drive: heads and sectors from HDIO_GETGEO where the driver gives
    // them, else 64 heads and 32 sectors (loop, md, images); the standard floppy geometry for a
    // floppy-sized image; sector size BLKSSZGET and size BLKGETSIZE64 (sysfs when the node
    // cannot be opened). Nothing when the size is 0 or cannot be read (a floppy drive with no
    // medium).
    static std::optional<CDiskGeometry> Geometry(int physicalIndex);

    // I/O counters of the disk or of the partition's own stat file. Nothing for images and
    // byte ranges of images, which have none.
    static std::optional<CDiskPerformance> PhysicalPerformance(int physicalIndex);
    static std::optional<CDiskPerformance> LogicalPerformance(int letterIndex);

    // Partition start, length and type byte of a letter. Nothing for CD/DVD drives (no
    // partition table) and when neither sysfs nor the table can be read.
    static std::optional<CPartitionInfo> PartitionInfo(int letterIndex);

    // Label, serial, file-system name, flags and longest name of a letter's volume. Nothing when
    // no file system is recognised and none is mounted from the device.
    static std::optional<CVolumeInfo> VolumeInfo(int letterIndex);

    // Drive type code of a letter (kDrive*): removable from sysfs (and floppies), sr* CD-ROM,
    // ram* and zram* RAM disk, nbd and other network block devices remote, else fixed.
    static std::optional<std::uint32_t> DriveType(int letterIndex);

    // Cluster counts of a letter's volume (see CFreeSpace). Nothing when the device can be
    // neither read nor sized.
    static std::optional<CFreeSpace> FreeSpace(int letterIndex);

    // How hard disk position 2..9 is attached. Nothing for floppies, images, loop devices and
    // disks that sysfs does not place (virtio, MMC).
    static std::optional<CHardDiskInfo> HardDiskInfo(int physicalIndex);
};
