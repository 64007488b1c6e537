// Cluster layout of an unmounted FAT or NTFS volume, read from its boot sector (BPB).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace BootSector {

enum class FatKind { Fat12, Fat16, Fat32 };

// What the boot sector says about the data area.
struct CClusterLayout
{
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t totalClusters = 0;      // clusters of the data area
    std::optional<FatKind> fatKind;       // FAT volumes only
    // FAT volumes: where the first FAT lies and how long it is, to count the free clusters.
    std::uint64_t firstFatSector = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t fsInfoSector = 0;       // FAT32: sector of the FSInfo block; 0 when none
    // FAT volumes: the volume sector where cluster 2, the first of the data area, begins.
    std::uint64_t firstDataSector = 0;
    std::uint64_t mftCluster = 0;         // NTFS volumes: the first cluster of $MFT
};

// Why a boot sector was not accepted: it is not one of the kind asked for, or it claims to be
// and its fields contradict each other (the text says which field holds what).
struct CBootSectorError
{
    bool corrupt = false;   // false: not this file system at all
    std::string what;
};

using CLayoutResult = std::variant<CClusterLayout, CBootSectorError>;

// Parses an NTFS boot sector (OEM id "NTFS    " at offset 3). Needs at least 512 bytes.
CLayoutResult ParseNtfs(std::span<const std::uint8_t> sector);

// Parses a FAT12/16/32 boot sector (0x55AA at 510 and a sane BPB). Needs at least 512 bytes.
// FAT32 when the 16-bit sectors-per-FAT field is 0 (the FAT32 layout), else FAT12 below 4085
// clusters and FAT16 below 65525, as Linux and dosfstools decide.
CLayoutResult ParseFat(std::span<const std::uint8_t> sector);

// The free-cluster count of a FAT32 FSInfo sector, or nothing when its signatures are wrong or
// the count is the "unknown" value 0xFFFFFFFF or larger than totalClusters.
std::optional<std::uint32_t> ParseFsInfoFreeCount(std::span<const std::uint8_t> sector,
                                                  std::uint64_t totalClusters);

// Counts the free (zero) entries for clusters 2 .. totalClusters + 1 of a FAT12 or FAT16 table.
// Nothing when the table is too short for that many entries.
std::optional<std::uint32_t> CountFreeClusters(std::span<const std::uint8_t> fat, FatKind kind,
                                               std::uint64_t totalClusters);

// A byte range of a volume.
struct CArea
{
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

// Where the FAT or NTFS volume whose boot sector begins `head` keeps what a file-system prober
// reads past its boot area: NTFS its first four MFT records ($MFT to $Volume, which holds the
// label), FAT its root folder (the label entry; on FAT32 the first cluster of it). Nothing for
// another volume or a boot sector that does not parse.
std::vector<CArea> NameAreas(std::span<const std::uint8_t> head);

}  // namespace BootSector
