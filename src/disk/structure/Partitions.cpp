/*
 * Tests a list of partitions against the disk's size and against each other, and appends what it
 * finds. The first pass looks at each span alone, the second at every pair, so findings past the
 * end come before overlaps.
 */
#include "disk/structure/Partitions.h"

#include "base/Resources.h"
#include "disk/structure/Texts.h"

namespace Structure {

void CheckSpans(const std::vector<CPartitionSpan>& spans, std::uint64_t diskSectors, const std::string& id,
                std::vector<CFinding>& findings)
{
    // The last sector is inclusive, which has no meaning for a count of 0; both passes skip such
    // spans.
    const auto last = [](const CPartitionSpan& span) { return span.firstSector + span.sectorCount - 1; };
    for (const CPartitionSpan& span : spans) {
        if (span.sectorCount == 0)
            continue;
        // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction
        // from wrapping. On 1000 sectors, 200 from 900 exceed the 100 left.
        if (span.firstSector >= diskSectors || span.sectorCount > diskSectors - span.firstSector)
            findings.push_back({id, span.tableSector,
                                CResources::String(kTextPastEnd)
                                    .arg(span.number)
                                    .arg(last(span))
                                    .arg(diskSectors == 0 ? 0 : diskSectors - 1),
                                std::nullopt});
    }
    for (std::size_t a = 0; a < spans.size(); ++a) {
        // Starting after `a` reports each pair once.
        for (std::size_t b = a + 1; b < spans.size(); ++b) {
            const CPartitionSpan& one = spans[a];
            const CPartitionSpan& two = spans[b];
            if (one.sectorCount == 0 || two.sectorCount == 0)
                continue;
            // Neighbours do not overlap: for 0-99 and 100-199, 100 <= 99 fails.
            if (one.firstSector <= last(two) && two.firstSector <= last(one))
                findings.push_back({id, two.tableSector,
                                    CResources::String(kTextOverlap)
                                        .arg(one.number)
                                        .arg(two.number)
                                        .arg(one.firstSector)
                                        .arg(last(one))
                                        .arg(two.firstSector)
                                        .arg(last(two)),
                                    std::nullopt});
        }
    }
}

} // namespace Structure
