// The MBR (and the protective MBR of a GPT disk) and the EBR chain of an extended partition.
#pragma once

#include "disk/structure/Structure.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Structure {

// One entry of an MBR or EBR partition table (16 bytes at 0x1BE + 16 × index).
struct CMbrEntry
{
    std::uint8_t bootIndicator = 0;
    std::uint8_t type = 0;
    std::uint32_t startingLba = 0;
    std::uint32_t sizeInLba = 0;
};

// The four entries of the table in `sector` (512 bytes or more); nothing when it is shorter.
std::vector<CMbrEntry> MbrEntries(std::span<const std::uint8_t> sector);
bool HasBootSignature(std::span<const std::uint8_t> sector);
// Whether `type` is an extended-partition container (0x05, 0x0F, 0x85).
bool IsExtendedType(std::uint8_t type);
// The partition type's name, as fdisk lists it ("NTFS/exFAT/HPFS"); empty when unknown.
std::string MbrTypeName(std::uint8_t type);

extern const CModule kMbrModule;
extern const CModule kEbrModule;

// The EBR chain of the extended partition that starts at `containerFirst` and holds
// `containerCount` sectors: the sector of each EBR in order. Stops at a link that leaves the
// container, loops or cannot be read.
std::vector<std::uint64_t> EbrChain(CStructureReader& reader, std::uint64_t containerFirst, std::uint64_t containerCount);

} // namespace Structure
