// What libblkid reads from a drive: the partition table of a whole disk or image, and the
// file system of a volume. Each call opens the source for its own length only.
#pragma once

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

}  // namespace BlkidProbe
