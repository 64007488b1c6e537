/*
 * Turns the boot sector of an unmounted FAT or NTFS volume into cluster and free-space counts
 * expressed in the device's own sectors. ClusterCounts tries the NTFS layout, then FAT, and checks
 * that the result fits the device before FreeClusters reads the free count through the same
 * CDriveBytes. An error with errorNumber 0 means no usable boot sector; a short read gives EIO.
 */
#include "platform/BootSectorProbe.h"

#include "platform/BootSector.h"
#include "platform/DriveBytes.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace BootSectorProbe {

namespace {

// Bytes read to find a FAT or NTFS boot sector: the largest sector a BPB may describe.
constexpr std::size_t kBootSectorBytes = 4096;

std::uint32_t Clamp32(std::uint64_t value, std::uint32_t limit)
{
    // The minimum is taken in 64 bits before the cast, which alone would turn 0x100000005 into 5.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

CQueryResult<std::vector<std::uint8_t>> ReadBytes(CDriveBytes& device, std::uint64_t offset, std::size_t length)
{
    CQueryResult<std::vector<std::uint8_t>> bytes = device.Bytes(offset, length);
    // A short read becomes an error, so callers can rely on the full length they asked for.
    if (bytes && bytes->size() != length)
        return CQueryError{EIO, device.Source().firstByte + offset, device.Source().path + ": boot area"};
    return bytes;
}

// The free-cluster count from the FAT32 FSInfo sector or by counting a FAT12/16 table.
std::optional<std::uint32_t> FreeClusters(CDriveBytes& device, const BootSector::CClusterLayout& layout)
{
    if (!layout.fatKind)
        return std::nullopt;  // NTFS keeps its free count in $Bitmap
    if (*layout.fatKind == BootSector::FatKind::Fat32) {
        if (layout.fsInfoSector == 0)
            return std::nullopt;
        const auto info = ReadBytes(device, std::uint64_t{layout.fsInfoSector} * layout.bytesPerSector, 512);
        return info ? BootSector::ParseFsInfoFreeCount(*info, layout.totalClusters) : std::nullopt;
    }
    const std::uint64_t entries = layout.totalClusters + 2;
    // Two reserved entries precede cluster 2. FAT12 packs 1.5 bytes per entry, rounded up: 2847
    // clusters need 2849 entries, 4274 bytes.
    const std::uint64_t tableBytes =
        *layout.fatKind == BootSector::FatKind::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    // A table longer than one FAT would run into whatever follows it, so no count is given.
    if (tableBytes > std::uint64_t{layout.sectorsPerFat} * layout.bytesPerSector)
        return std::nullopt;
    const auto fat = ReadBytes(device, layout.firstFatSector * layout.bytesPerSector, static_cast<std::size_t>(tableBytes));
    return fat ? BootSector::CountFreeClusters(*fat, *layout.fatKind, layout.totalClusters) : std::nullopt;
}

}  // namespace

CQueryResult<CFreeSpace> ClusterCounts(CDriveBytes& device)
{
    const CQueryError notThere{0, device.Source().firstByte, device.Source().path + ": no FAT or NTFS boot sector"};
    if (device.SizeBytes() < 512)
        return notThere;
    // The head holds the boot sector, and usually the FSInfo sector and the first FAT too.
    if (const auto head = device.Head(); !head)
        return head.Error();
    const auto sector = ReadBytes(device, 0, static_cast<std::size_t>(std::min<std::uint64_t>(kBootSectorBytes, device.SizeBytes())));
    if (!sector)
        return sector.Error();

    BootSector::CLayoutResult parsed = BootSector::ParseNtfs(*sector);
    // A corrupt NTFS sector keeps its own error, which names the bad field; FAT is tried only when
    // the sector is not NTFS at all.
    if (std::holds_alternative<BootSector::CBootSectorError>(parsed) &&
        !std::get<BootSector::CBootSectorError>(parsed).corrupt)
        parsed = BootSector::ParseFat(*sector);
    const auto* layout = std::get_if<BootSector::CClusterLayout>(&parsed);
    if (!layout)
        return CQueryError{0, device.Source().firstByte,
                           device.Source().path + ": " + std::get<BootSector::CBootSectorError>(parsed).what};

    const std::uint32_t deviceSector = device.BlockSize();
    const std::uint64_t clusterBytes = std::uint64_t{layout->bytesPerSector} * layout->sectorsPerCluster;
    // Dividing the device size avoids the overflow that multiplying an on-disk 64-bit cluster
    // count could cause.
    const bool fits = clusterBytes != 0 && layout->totalClusters <= device.SizeBytes() / clusterBytes;

    CFreeSpace space;
    space.bytesPerSector = deviceSector;
    std::uint64_t total = fits ? layout->totalClusters : 0;
    std::optional<std::uint64_t> free;
    if (fits)
        free = FreeClusters(device, *layout);
    // A 4096-byte cluster on 512-byte sectors gives 8 per cluster. Otherwise the counts are
    // rescaled to single sectors: 1000 clusters of 512 bytes become 125 sectors of 4096.
    if (clusterBytes % deviceSector == 0) {
        space.sectorsPerCluster = static_cast<std::uint32_t>(clusterBytes / deviceSector);
    } else {
        space.sectorsPerCluster = 1;
        total = total * clusterBytes / deviceSector;
        if (free)
            free = *free * clusterBytes / deviceSector;
    }
    space.totalClusters = Clamp32(total, 0xFFFFFFFFu);
    // A known free count stays below 0xFFFFFFFF, which the total may reach.
    if (free)
        space.freeClusters = Clamp32(*free, 0xFFFFFFFEu);
    return space;
}

}  // namespace BootSectorProbe
