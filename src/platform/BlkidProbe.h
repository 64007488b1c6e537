// What libblkid reads from a drive: the partition table of a whole disk or image, and the
// file system of a volume. Each call on a source opens it for its own length only; a call on
// the bytes of a drive already read (CDriveBytes) lets libblkid look at those alone.
#pragma once

#include "platform/DriveBytes.h"
#include "platform/DriveSource.h"
#include "platform/QueryResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BlkidProbe {

struct CFileSystem
{
    std::string type;     // libblkid TYPE: "ntfs", "vfat", "ext4" ...
    std::string version;  // "FAT16" ...
    std::string label;
    std::string uuid;
    std::string usage;    // "filesystem", "raid", "crypto", "other"
};

struct CTableEntry
{
    int number = 0;
    std::uint64_t startBytes = 0;
    std::uint64_t lengthBytes = 0;
    std::uint8_t mbrType = 0;
    std::string typeGuid;      // GPT entries
    bool gpt = false;
    bool extended = false;
    bool bootable = false;

    friend bool operator==(const CTableEntry&, const CTableEntry&) = default;
};

// The file system of the window `source`; an error with errorNumber 0 when none is recognised.
CQueryResult<CFileSystem> ProbeFileSystem(const CDriveSource& source);

// The entries of the partition table of `source`, by number, extended containers included;
// an error with errorNumber 0 when it has no table.
CQueryResult<std::vector<CTableEntry>> ProbePartitionTable(const CDriveSource& source);

// The same from the bytes of `drive`: libblkid reads a memory file of the drive's size that
// holds its head and the areas where the file system found there keeps its name
// (BootSector::NameAreas), zeros elsewhere. When nothing is recognised in them the drive
// itself is probed, since a few rare signatures lie further in (UDF anchors, RAID superblocks
// at the end).
CQueryResult<CFileSystem> ProbeFileSystem(CDriveBytes& drive);

// The table of `drive` from its head (and, on a disk with a protective MBR, its last 16 KiB
// and sector, where the backup GPT lies); a table with an extended partition, whose chain of
// boot records runs through the disk, is read from the drive itself.
CQueryResult<std::vector<CTableEntry>> ProbePartitionTable(CDriveBytes& drive);

}  // namespace BlkidProbe
