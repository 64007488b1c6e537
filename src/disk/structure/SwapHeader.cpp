/*
 * Recognises and decodes the header page of a Linux swap volume. PageStart works out where the
 * page begins, from the drive map or from a signature at the end of the sector; Recognise stops
 * there, and Decode repeats it before trying page sizes until a signature sits at the end of one.
 * The fields are then read from that page, cut to its true size.
 */
#include "disk/structure/SwapHeader.h"

#include "disk/structure/FsFields.h"

namespace Structure {
namespace {

using Fs::Bytes;

constexpr std::uint32_t kInfoOffset = 1024;  // after the boot bits
// Both accepted signatures are ten characters long, so one length serves for either.
constexpr std::uint32_t kMagicBytes = 10;
// Keep these ascending: PageStart takes the last as the furthest a header page can reach, and the
// searches try the smallest first.
constexpr std::uint32_t kPageSizes[] = {4096, 8192, 16384, 65536};

bool HoldsMagic(Bytes bytes, std::size_t offset)
{
    return Fs::Holds(bytes, offset, "SWAPSPACE2") || Fs::Holds(bytes, offset, "SWAP-SPACE");
}

// The page size of the swap header in `page` (its first bytes), or 0.
std::uint32_t PageSize(Bytes page)
{
    // The size test comes first so that a short read is not searched past its end; a 4096-byte
    // page has its signature at offset 4086.
    for (std::uint32_t size : kPageSizes)
        if (page.size() >= size && HoldsMagic(page, size - kMagicBytes))
            return size;
    return 0;
}

// The first sector of the header page that `sector` lies in, when it may: a volume the drive
// map calls swap, or the page's last sector holding the signature at its end.
std::optional<std::uint64_t> PageStart(const CDriveFacts& facts, std::uint64_t sector, Bytes bytes)
{
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    const std::uint64_t relativeBytes = (sector - volume.firstSector) * facts.sectorSize;
    // Inside a known swap volume the place alone is enough, so any sector of the first 64 KiB
    // leads back to the header, with or without a signature in it.
    if (Fs::IsFileSystem(volume, "swap") && relativeBytes < kPageSizes[std::size(kPageSizes) - 1])
        return volume.firstSector;
    if (bytes.size() < kMagicBytes || !HoldsMagic(bytes, bytes.size() - kMagicBytes))
        return std::nullopt;
    for (std::uint32_t size : kPageSizes) {
        // With 512-byte sectors, the signature in a volume's eighth sector gives 3584 + 512 =
        // 4096, so the page starts at the volume's first sector.
        if (size % facts.sectorSize == 0 && relativeBytes + facts.sectorSize == size)
            return volume.firstSector;
        // A volume the map does not know: the page ends with this sector.
        const std::uint64_t sectors = size / facts.sectorSize;
        // Counts back from the signature: sector 2055 with eight sectors to the page gives 2048.
        // The last test keeps the subtraction from wrapping near the drive's start.
        if (volume.firstSector == sector && size % facts.sectorSize == 0 && sector + 1 >= sectors)
            return sector + 1 - sectors;
    }
    return std::nullopt;
}

bool Recognise(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    return PageStart(facts, sector, bytes).has_value();
}

std::optional<CDecoded> Decode(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    const auto shown = reader.Sector(sector);
    if (!shown)
        return std::nullopt;
    const std::optional<std::uint64_t> start = PageStart(facts, sector, *shown);
    if (!start)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> page;
    std::uint32_t pageSize = 0;
    for (std::uint32_t size : kPageSizes) {
        // Skips sizes that are not whole sectors and pages that end before the asked sector: from
        // start 2048 with 512-byte sectors, sector 2060 lies beyond 4096 bytes (up to 2055) but
        // within 8192.
        if (size % facts.sectorSize != 0 || sector >= *start + size / facts.sectorSize)
            continue;
        page = reader.Sectors(*start, size / facts.sectorSize);
        // A failed read or a missing signature leaves `pageSize` at 0 and moves on to the next
        // size.
        if (page && (pageSize = PageSize(*page)) != 0)
            break;
    }
    if (!page || pageSize == 0)
        return std::nullopt;
    // PageSize may find a smaller page's signature inside a longer run, so the surplus is dropped
    // before offsets are taken from the page's end.
    page->resize(pageSize);
    CDecoded decoded;
    decoded.id = "swap";
    decoded.title = Fs::Text(kTextSwap);
    decoded.firstSector = *start;
    decoded.bytes = std::move(*page);
    const Bytes bytes = decoded.bytes;
    CFieldBuilder list(bytes, decoded.fields);
    list.Add(0, kInfoOffset, "bootbits", Fs::RawText(bytes, 0, kInfoOffset));
    list.Number(kInfoOffset + 0, 4, "version");
    // Held in 64 bits because the product with the page size can exceed 32: page 1048576 of 4096
    // bytes is already 4294967296.
    const std::uint64_t lastPage = Le<std::uint32_t>(bytes, kInfoOffset + 4);
    list.Add(kInfoOffset + 4, 4, "last_page",
             Fs::Text(kTextCountOfBytes, {QString::number(lastPage), QString::number(lastPage * pageSize)}));
    list.Number(kInfoOffset + 8, 4, "nr_badpages");
    list.Add(kInfoOffset + 12, 16, "sws_uuid", Fs::UuidText(bytes, kInfoOffset + 12));
    list.Add(kInfoOffset + 28, 16, "sws_volume", Fs::Latin1Text(bytes, kInfoOffset + 28, 16));
    list.Add(pageSize - kMagicBytes, kMagicBytes, "magic", Fs::Latin1Text(bytes, pageSize - kMagicBytes, kMagicBytes));
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

} // namespace

// The null `check` makes Check pass over this module, so swap headers are decoded on request but
// add nothing to a drive's check.
const CModule kSwapModule{"swap", Recognise, Decode, nullptr};

} // namespace Structure
