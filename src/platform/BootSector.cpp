#include "platform/BootSector.h"

#include "platform/LittleEndian.h"

#include <cstring>

namespace BootSector {

namespace {

bool HasText(std::span<const std::uint8_t> bytes, std::size_t offset, const char* text)
{
    const std::size_t length = std::strlen(text);
    return offset <= bytes.size() && bytes.size() - offset >= length &&
           std::memcmp(bytes.data() + offset, text, length) == 0;
}

bool IsPowerOfTwo(std::uint64_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

CBootSectorError NotThis(std::string what)
{
    return CBootSectorError{false, std::move(what)};
}

CBootSectorError Corrupt(std::string what)
{
    return CBootSectorError{true, std::move(what)};
}

bool ValidBytesPerSector(std::uint32_t bytesPerSector)
{
    return bytesPerSector >= 256 && bytesPerSector <= 4096 && IsPowerOfTwo(bytesPerSector);
}

}  // namespace

CLayoutResult ParseNtfs(std::span<const std::uint8_t> sector)
{
    if (sector.size() < 512)
        return NotThis("boot sector shorter than 512 bytes");
    // 0x003 OEM id, 8 bytes
    if (!HasText(sector, 0x03, "NTFS    "))
        return NotThis("no NTFS OEM id at offset 3");
    // 0x1FE boot signature 0x55 0xAA
    if (*ReadLe<std::uint16_t>(sector, 0x1FE) != 0xAA55)
        return Corrupt("NTFS boot sector without 55 AA at offset 510");
    // 0x00B bytes per sector, u16
    const std::uint32_t bytesPerSector = *ReadLe<std::uint16_t>(sector, 0x0B);
    if (!ValidBytesPerSector(bytesPerSector))
        return Corrupt("NTFS bytes per sector " + std::to_string(bytesPerSector) +
                       ", expected a power of two from 256 to 4096");
    // 0x00D sectors per cluster, u8; above 0x80 the negated value is log2 of the count
    const std::uint8_t rawSectorsPerCluster = *ReadLe<std::uint8_t>(sector, 0x0D);
    std::uint64_t sectorsPerCluster = rawSectorsPerCluster;
    if (rawSectorsPerCluster > 0x80) {
        const unsigned shift = 256u - rawSectorsPerCluster;
        if (shift > 31)
            return Corrupt("NTFS sectors per cluster byte " + std::to_string(rawSectorsPerCluster) +
                           " gives more than 2^31 sectors");
        sectorsPerCluster = std::uint64_t{1} << shift;
    }
    if (!IsPowerOfTwo(sectorsPerCluster))
        return Corrupt("NTFS sectors per cluster " + std::to_string(sectorsPerCluster) +
                       ", expected a power of two");
    // 0x028 total sectors of the volume, u64 (the backup boot sector is not counted)
    const std::uint64_t totalSectors = *ReadLe<std::uint64_t>(sector, 0x28);
    if (totalSectors == 0)
        return Corrupt("NTFS total sectors 0");
    // 0x030 first cluster of $MFT, u64: must lie inside the volume
    const std::uint64_t mftCluster = *ReadLe<std::uint64_t>(sector, 0x30);
    const std::uint64_t totalClusters = totalSectors / sectorsPerCluster;
    if (mftCluster >= totalClusters)
        return Corrupt("NTFS $MFT cluster " + std::to_string(mftCluster) + " past the " +
                       std::to_string(totalClusters) + " clusters of the volume");

    CClusterLayout layout;
    layout.bytesPerSector = bytesPerSector;
    layout.sectorsPerCluster = static_cast<std::uint32_t>(sectorsPerCluster);
    layout.totalClusters = totalClusters;
    layout.mftCluster = mftCluster;
    return layout;
}

CLayoutResult ParseFat(std::span<const std::uint8_t> sector)
{
    if (sector.size() < 512)
        return NotThis("boot sector shorter than 512 bytes");
    // NTFS and exFAT keep 55 AA and a zeroed BPB; they are not FAT.
    if (HasText(sector, 0x03, "NTFS    ") || HasText(sector, 0x03, "EXFAT   "))
        return NotThis("NTFS or exFAT OEM id at offset 3");
    // 0x000 jump instruction: EB xx 90 or E9 xx xx
    const std::uint8_t jump = sector[0];
    if (jump != 0xEB && jump != 0xE9)
        return NotThis("no jump instruction at offset 0");
    // 0x1FE boot signature 0x55 0xAA
    if (*ReadLe<std::uint16_t>(sector, 0x1FE) != 0xAA55)
        return NotThis("no 55 AA at offset 510");
    // 0x00B bytes per sector, u16
    const std::uint32_t bytesPerSector = *ReadLe<std::uint16_t>(sector, 0x0B);
    if (!ValidBytesPerSector(bytesPerSector))
        return Corrupt("FAT bytes per sector " + std::to_string(bytesPerSector) +
                       ", expected a power of two from 256 to 4096");
    // 0x00D sectors per cluster, u8: a power of two
    const std::uint32_t sectorsPerCluster = *ReadLe<std::uint8_t>(sector, 0x0D);
    if (!IsPowerOfTwo(sectorsPerCluster))
        return Corrupt("FAT sectors per cluster " + std::to_string(sectorsPerCluster) +
                       ", expected a power of two");
    // 0x00E reserved sectors, u16: at least the boot sector
    const std::uint32_t reservedSectors = *ReadLe<std::uint16_t>(sector, 0x0E);
    if (reservedSectors == 0)
        return Corrupt("FAT reserved sectors 0");
    // 0x010 number of FATs, u8
    const std::uint32_t fatCount = *ReadLe<std::uint8_t>(sector, 0x10);
    if (fatCount == 0)
        return Corrupt("FAT count 0");
    // 0x011 root directory entries, u16 (0 on FAT32)
    const std::uint32_t rootEntries = *ReadLe<std::uint16_t>(sector, 0x11);
    // 0x013 total sectors, u16; 0x020 total sectors, u32, when the u16 is 0
    std::uint64_t totalSectors = *ReadLe<std::uint16_t>(sector, 0x13);
    if (totalSectors == 0)
        totalSectors = *ReadLe<std::uint32_t>(sector, 0x20);
    // 0x016 sectors per FAT, u16; 0x024 sectors per FAT, u32 (FAT32), when the u16 is 0
    std::uint32_t sectorsPerFat = *ReadLe<std::uint16_t>(sector, 0x16);
    const bool fat32Bpb = sectorsPerFat == 0;
    if (fat32Bpb)
        sectorsPerFat = *ReadLe<std::uint32_t>(sector, 0x24);
    if (sectorsPerFat == 0)
        return Corrupt("FAT sectors per FAT 0");

    const std::uint64_t rootDirSectors =
        (static_cast<std::uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t metaSectors =
        reservedSectors + static_cast<std::uint64_t>(fatCount) * sectorsPerFat + rootDirSectors;
    if (totalSectors <= metaSectors)
        return Corrupt("FAT total sectors " + std::to_string(totalSectors) +
                       " not above the " + std::to_string(metaSectors) +
                       " sectors of boot area, FATs and root directory");
    const std::uint64_t clusters = (totalSectors - metaSectors) / sectorsPerCluster;
    if (clusters == 0)
        return Corrupt("FAT volume without a whole cluster");

    CClusterLayout layout;
    layout.bytesPerSector = bytesPerSector;
    layout.sectorsPerCluster = sectorsPerCluster;
    layout.totalClusters = clusters;
    // The layout decides FAT32, as Linux and the formatters do (a FAT32 volume may have fewer
    // than 65525 clusters); a 16-bit layout is FAT12 or FAT16 by its cluster count.
    if (fat32Bpb)
        layout.fatKind = FatKind::Fat32;
    else if (clusters < 4085)
        layout.fatKind = FatKind::Fat12;
    else if (clusters < 65525)
        layout.fatKind = FatKind::Fat16;
    else
        return Corrupt("FAT with a 16-bit sectors-per-FAT field and " + std::to_string(clusters) +
                       " clusters, more than a 16-bit FAT can address (65524)");
    layout.firstFatSector = reservedSectors;
    layout.sectorsPerFat = sectorsPerFat;
    layout.firstDataSector = metaSectors;
    if (*layout.fatKind == FatKind::Fat32) {
        // 0x030 FSInfo sector number, u16 (0 or 0xFFFF: none)
        const std::uint16_t fsInfo = *ReadLe<std::uint16_t>(sector, 0x30);
        layout.fsInfoSector = fsInfo != 0xFFFF && fsInfo < reservedSectors ? fsInfo : 0;
    }
    return layout;
}

std::optional<std::uint32_t> ParseFsInfoFreeCount(std::span<const std::uint8_t> sector,
                                                  std::uint64_t totalClusters)
{
    // 0x000 lead signature "RRaA"; 0x1E4 structure signature "rrAa"; 0x1FC trail 00 00 55 AA
    if (ReadLe<std::uint32_t>(sector, 0x000) != 0x41615252u ||
        ReadLe<std::uint32_t>(sector, 0x1E4) != 0x61417272u ||
        ReadLe<std::uint32_t>(sector, 0x1FC) != 0xAA550000u)
        return std::nullopt;
    // 0x1E8 free cluster count, u32; 0xFFFFFFFF = not known
    const auto freeCount = ReadLe<std::uint32_t>(sector, 0x1E8);
    if (!freeCount || *freeCount == 0xFFFFFFFFu || *freeCount > totalClusters)
        return std::nullopt;
    return freeCount;
}

std::optional<std::uint32_t> CountFreeClusters(std::span<const std::uint8_t> fat, FatKind kind,
                                               std::uint64_t totalClusters)
{
    if (kind == FatKind::Fat32 || totalClusters >= 65525)
        return std::nullopt;
    const std::uint64_t entries = totalClusters + 2;
    const std::uint64_t neededBytes = kind == FatKind::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    if (fat.size() < neededBytes)
        return std::nullopt;
    std::uint32_t freeClusters = 0;
    for (std::uint64_t cluster = 2; cluster < entries; ++cluster) {
        std::uint32_t value;
        if (kind == FatKind::Fat16) {
            value = *ReadLe<std::uint16_t>(fat, static_cast<std::size_t>(cluster * 2));
        } else {
            // Two 12-bit entries share three bytes: even entries take the low 12 bits.
            const std::size_t offset = static_cast<std::size_t>(cluster * 3 / 2);
            const std::uint32_t pair = fat[offset] | (offset + 1 < fat.size() ? fat[offset + 1] << 8 : 0);
            value = cluster % 2 == 0 ? pair & 0x0FFF : pair >> 4;
        }
        if (value == 0)
            ++freeClusters;
    }
    return freeClusters;
}

std::vector<CArea> NameAreas(std::span<const std::uint8_t> head)
{
    const CLayoutResult asNtfs = ParseNtfs(head);
    if (const auto* ntfs = std::get_if<CClusterLayout>(&asNtfs)) {
        const std::uint64_t clusterBytes = std::uint64_t{ntfs->bytesPerSector} * ntfs->sectorsPerCluster;
        // 0x040 clusters per MFT record, s8: a negative value n gives records of 2^-n bytes
        const auto raw = static_cast<std::int8_t>(*ReadLe<std::uint8_t>(head, 0x40));
        const std::uint64_t recordBytes = raw > 0 ? raw * clusterBytes : raw < 0 && raw > -32 ? std::uint64_t{1} << -raw : 0;
        if (recordBytes == 0 || recordBytes > 65536)
            return {};
        const std::uint64_t mftCluster = *ReadLe<std::uint64_t>(head, 0x30);
        return {{mftCluster * clusterBytes, static_cast<std::size_t>(4 * recordBytes)}};
    }
    const CLayoutResult asFat = ParseFat(head);
    if (const auto* fat = std::get_if<CClusterLayout>(&asFat)) {
        const std::uint64_t sectorBytes = fat->bytesPerSector;
        const std::uint64_t fatCount = *ReadLe<std::uint8_t>(head, 0x10);
        const std::uint64_t rootStart = (fat->firstFatSector + fatCount * fat->sectorsPerFat) * sectorBytes;
        if (fat->fatKind != FatKind::Fat32) {
            // 0x011 root directory entries, u16: a fixed area after the FATs
            const std::uint64_t rootEntries = *ReadLe<std::uint16_t>(head, 0x11);
            return {{rootStart, static_cast<std::size_t>(rootEntries * 32)}};
        }
        // 0x02C first cluster of the root directory, u32; the data area begins after the FATs
        const std::uint64_t rootCluster = *ReadLe<std::uint32_t>(head, 0x2C);
        if (rootCluster < 2 || rootCluster - 2 >= fat->totalClusters)
            return {};
        const std::uint64_t clusterBytes = sectorBytes * fat->sectorsPerCluster;
        return {{rootStart + (rootCluster - 2) * clusterBytes, static_cast<std::size_t>(clusterBytes)}};
    }
    return {};
}

}  // namespace BootSector
