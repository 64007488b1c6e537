// The GUID partition table: its header (primary at sector 1, backup at the disk's last sector)
// and its partition entry arrays, checked by their CRC32s and against each other.
#pragma once

#include "disk/structure/Structure.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Structure {

// The header fields the checks use (offsets in the comments).
struct CGptHeader
{
    bool signature = false;          // 0x00 "EFI PART"
    std::uint32_t revision = 0;      // 0x08
    std::uint32_t headerSize = 0;    // 0x0C
    std::uint32_t headerCrc = 0;     // 0x10, CRC32 of the first headerSize bytes with this field 0
    std::uint32_t computedCrc = 0;   // what those bytes give
    std::uint64_t myLba = 0;         // 0x18
    std::uint64_t alternateLba = 0;  // 0x20
    std::uint64_t firstUsableLba = 0; // 0x28
    std::uint64_t lastUsableLba = 0; // 0x30
    std::string diskGuid;            // 0x38, 16 bytes
    std::uint64_t entryLba = 0;      // 0x48
    std::uint32_t entryCount = 0;    // 0x50
    std::uint32_t entrySize = 0;     // 0x54
    std::uint32_t entriesCrc = 0;    // 0x58
};

CGptHeader ParseGptHeader(std::span<const std::uint8_t> sector);

// Why the header read at `sector` is not valid, in the user's language; empty when it is.
// The entry array's size must be a whole number of 128-byte entries that fits in 1 MiB.
QString GptHeaderProblem(const CGptHeader& header, std::uint64_t sector, std::uint32_t sectorSize);
// Sectors of the header's entry array (0 when the header's sizes make no sense).
std::uint64_t GptEntrySectors(const CGptHeader& header, std::uint32_t sectorSize);
// The name of a partition type GUID (upper case), as sfdisk lists it; empty when unknown.
std::string GptTypeName(const QString& typeGuid);

extern const CModule kGptHeaderModule;
extern const CModule kGptEntriesModule;

// The GPT places of the disk (primary and backup headers and arrays) for MapTables.
void MapGpt(CStructureReader& reader, std::vector<CTablePlace>& places);

} // namespace Structure
