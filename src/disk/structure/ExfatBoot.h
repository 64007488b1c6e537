// exFAT boot region: the main boot sector ("exfat-boot", sector 0, and its backup, sector 12)
// with links to the FAT, the cluster heap and the root folder, and the boot checksum sector
// ("exfat-checksum", sectors 11 and 23) checked against the sum of its region.
#pragma once

#include "disk/structure/Structure.h"

#include <cstdint>
#include <span>

namespace Structure {

// The checksum of a boot region's first 11 sectors of `sectorBytes` (`region` holds them) as
// the exFAT layout defines it: VolumeFlags and PercentInUse are left out.
std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> region, std::uint32_t sectorBytes);

extern const CModule kExfatBootModule;
extern const CModule kExfatChecksumModule;

} // namespace Structure
