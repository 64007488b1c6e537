// What the drive map answers about a drive, as plain values: geometry, I/O counters, where a
// volume lies, its label and file system, its cluster counts, the drive type codes and how a
// hard disk is attached. Standard types only, so that the probes that fill them need not see
// the map.
#pragma once

#include <cstdint>
#include <string>

// Geometry of a physical drive. Cylinders are rounded up so that every sector can be addressed:
// cylinders x tracksPerCylinder x sectorsPerTrack x bytesPerSector >= sizeBytes.
struct CDiskGeometry
{
    std::uint64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0; // heads
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;    // logical block size
    std::uint64_t sizeBytes = 0;         // the real size of the drive; 0 when not known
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
