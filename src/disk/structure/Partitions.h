// Checks shared by the partition tables: partitions that overlap or end past the disk.
#pragma once

#include "disk/structure/Structure.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Structure {

struct CPartitionSpan
{
    std::uint32_t number = 0;       // as the user counts them (1-based; logical ones from 5)
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;
    std::uint64_t tableSector = 0;  // the sector of the entry that describes it
};

// Adds a finding (structure `id`, at the entry's sector) for each partition that ends past the
// disk's last sector and for each pair that shares sectors.
void CheckSpans(const std::vector<CPartitionSpan>& spans, std::uint64_t diskSectors, const std::string& id,
                std::vector<CFinding>& findings);

} // namespace Structure
