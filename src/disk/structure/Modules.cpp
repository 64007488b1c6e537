// The table of the disk layer's modules and the map of the partition tables.
#include "disk/structure/Gpt.h"
#include "disk/structure/Mbr.h"
#include "disk/structure/Structure.h"

namespace Structure {

std::span<const CModule> DiskModules()
{
    // Built on the first call from constants defined in other source files, so those must be
    // initialised before anyone calls this.
    static const CModule kModules[] = {
        kMbrModule,
        kEbrModule,
        kGptHeaderModule,
        kGptEntriesModule,
    };
    return kModules;
}

std::vector<CTablePlace> MapTables(CStructureReader& reader)
{
    std::vector<CTablePlace> places;
    if (!reader.Facts().wholeDisk)
        return places;
    const auto sector0 = reader.Sector(0);
    if (!sector0)
        return places;
    places.push_back({"mbr", 0, 1});
    // Mapped before the signature test, so a damaged MBR does not hide the GPT.
    MapGpt(reader, places);
    if (!HasBootSignature(*sector0))
        return places;
    for (const CMbrEntry& entry : MbrEntries(*sector0)) {
        if (!IsExtendedType(entry.type) || entry.sizeInLba == 0)
            continue;
        // Keep the chain's order: ContainerOf in Mbr.cpp takes the first EBR of a run as the
        // container's start.
        for (const std::uint64_t ebr : EbrChain(reader, entry.startingLba, entry.sizeInLba))
            places.push_back({"ebr", ebr, 1});
    }
    return places;
}

} // namespace Structure
