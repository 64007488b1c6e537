// Boot sectors written byte by byte, for the faults no formatter writes. Real volumes made by
// mkntfs and mkfs.fat are checked in DriveMapTest.
#include "platform/BootSector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

using namespace BootSector;

namespace {

using CSector = std::vector<std::uint8_t>;

// Writes the low byte first, as FAT and NTFS store numbers, whatever the byte order of the host:
// 0xAA55 at 0x1FE puts 55 at byte 510 and AA at byte 511. The caller keeps offset + 1 inside the
// sector.
void Put16(CSector& s, std::size_t offset, std::uint16_t v)
{
    s[offset] = static_cast<std::uint8_t>(v);
    s[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(CSector& s, std::size_t offset, std::uint32_t v)
{
    // Byte n takes bits 8n to 8n + 7, so 65536 (0x00010000) becomes 00 00 01 00.
    for (int n = 0; n < 4; ++n)
        s[offset + n] = static_cast<std::uint8_t>(v >> (8 * n));
}

void Put64(CSector& s, std::size_t offset, std::uint64_t v)
{
    for (int n = 0; n < 8; ++n)
        s[offset + n] = static_cast<std::uint8_t>(v >> (8 * n));
}

// FAT16: 512-byte sectors, 4 per cluster, 4 reserved, 2 FATs of 64 sectors, 512 root entries
// (32 sectors), 65536 sectors: (65536 - 4 - 128 - 32) / 4 = 16343 clusters.
CSector Fat16Sector()
{
    // A valid sector from which the tests derive others by changing single fields, so its numbers
    // must stay consistent with each other.
    CSector s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "MSWIN4.1", 8);
    Put16(s, 0x0B, 512);
    s[0x0D] = 4;
    Put16(s, 0x0E, 4);
    s[0x10] = 2;
    // 512 entries of 32 bytes are 16384 bytes, the 32 sectors that the cluster count subtracts.
    Put16(s, 0x11, 512);
    // 65536 is one more than 16 bits hold, so this total stays 0 and the 32-bit total at 0x20
    // counts.
    Put16(s, 0x13, 0);
    Put16(s, 0x16, 64);
    Put32(s, 0x20, 65536);
    Put16(s, 0x1FE, 0xAA55);
    return s;
}

// FAT32: 8 sectors per cluster, 32 reserved, 2 FATs of 1000 sectors, 1048576 sectors,
// FSInfo in sector 1: (1048576 - 32 - 2000) / 8 = 130818 clusters.
CSector Fat32Sector()
{
    // Keeps the jump, the sector size, the two FATs and the signature of the FAT16 sector. Zero
    // root entries and a zero 16-bit FAT size mark the FAT32 layout; the FAT size then stands in
    // the 32-bit field at 0x24.
    CSector s = Fat16Sector();
    s[0x0D] = 8;
    Put16(s, 0x0E, 32);
    Put16(s, 0x11, 0);
    Put16(s, 0x16, 0);
    Put32(s, 0x20, 1048576);
    Put32(s, 0x24, 1000);
    Put16(s, 0x30, 1);
    return s;
}

// NTFS: 512-byte sectors, 8 per cluster, 204799 sectors: 25599 clusters, $MFT at cluster 4.
CSector NtfsSector()
{
    CSector s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x52;
    s[2] = 0x90;
    std::memcpy(&s[3], "NTFS    ", 8);
    Put16(s, 0x0B, 512);
    s[0x0D] = 8;
    // 204799 / 8 is 25599 with 7 sectors over, which make no cluster, so this also tests that the
    // count rounds down.
    Put64(s, 0x28, 204799);
    Put64(s, 0x30, 4);
    Put16(s, 0x1FE, 0xAA55);
    return s;
}

TEST(BootSector, ParsesHandBuiltFatAndNtfsLayouts)
{
    const auto fat16 = ParseFat(Fat16Sector());
    // Stops here when the parser returned an error, since std::get of the wrong alternative
    // throws.
    ASSERT_TRUE(std::holds_alternative<CClusterLayout>(fat16));
    const auto& layout16 = std::get<CClusterLayout>(fat16);
    EXPECT_EQ(layout16.bytesPerSector, 512u);
    EXPECT_EQ(layout16.sectorsPerCluster, 4u);
    EXPECT_EQ(layout16.totalClusters, 16343u);
    EXPECT_EQ(layout16.fatKind, FatKind::Fat16);
    EXPECT_EQ(layout16.firstFatSector, 4u);
    EXPECT_EQ(layout16.sectorsPerFat, 64u);

    const auto fat32 = ParseFat(Fat32Sector());
    ASSERT_TRUE(std::holds_alternative<CClusterLayout>(fat32));
    EXPECT_EQ(std::get<CClusterLayout>(fat32).totalClusters, 130818u);
    EXPECT_EQ(std::get<CClusterLayout>(fat32).fatKind, FatKind::Fat32);
    EXPECT_EQ(std::get<CClusterLayout>(fat32).fsInfoSector, 1u);

    // FAT32 layout with few clusters is still FAT32, as Linux and mkfs.fat take it.
    CSector smallFat32 = Fat32Sector();
    // (20000 - 32 - 2 * 200) / 8 = 2446 clusters. The count alone would mean FAT12, which ends
    // below 4085, so the kind has to come from the layout fields.
    Put32(smallFat32, 0x20, 20000);
    Put32(smallFat32, 0x24, 200);
    ASSERT_TRUE(std::holds_alternative<CClusterLayout>(ParseFat(smallFat32)));
    EXPECT_EQ(std::get<CClusterLayout>(ParseFat(smallFat32)).fatKind, FatKind::Fat32);

    const auto ntfs = ParseNtfs(NtfsSector());
    ASSERT_TRUE(std::holds_alternative<CClusterLayout>(ntfs));
    EXPECT_EQ(std::get<CClusterLayout>(ntfs).sectorsPerCluster, 8u);
    EXPECT_EQ(std::get<CClusterLayout>(ntfs).totalClusters, 25599u);

    // Clusters above 64 KiB: the byte is minus the power of two (0xF4 = -12: 4096 sectors).
    CSector bigClusters = NtfsSector();
    bigClusters[0x0D] = 0xF4;
    // The 7 extra sectors are less than one cluster of 4096 and must not raise the count above
    // 100. The $MFT cluster set next has to lie below that count.
    Put64(bigClusters, 0x28, 4096ull * 100 + 7);
    Put64(bigClusters, 0x30, 2);
    ASSERT_TRUE(std::holds_alternative<CClusterLayout>(ParseNtfs(bigClusters)));
    EXPECT_EQ(std::get<CClusterLayout>(ParseNtfs(bigClusters)).sectorsPerCluster, 4096u);
    EXPECT_EQ(std::get<CClusterLayout>(ParseNtfs(bigClusters)).totalClusters, 100u);
}

// Each case spoils one field; a sector that is not the file system says so, one that claims to
// be and contradicts itself is corrupt.
TEST(BootSector, RejectsWhatIsNotAVolumeApartFromWhatIsCorrupt)
{
    struct CCase
    {
        const char* what;
        // Builds a fresh sector for each case, so that no change carries over to the next.
        std::function<CSector()> make;
        bool ntfs;     // parsed as NTFS, else as FAT
        bool corrupt;
    };
    // Returns a maker that builds a valid sector and then applies the change. It captures the
    // change by value because it runs after this lambda has returned, when a reference to the
    // parameter would dangle.
    const auto fat16With = [](std::function<void(CSector&)> change) {
        return [change] {
            CSector s = Fat16Sector();
            change(s);
            return s;
        };
    };
    const auto ntfsWith = [](std::function<void(CSector&)> change) {
        return [change] {
            CSector s = NtfsSector();
            change(s);
            return s;
        };
    };
    // Some limits worked out: the FAT16 areas before the data take 4 + 128 + 32 = 164 sectors, so
    // a total of 100 is too small, and 70164 - 164 = 70000 clusters of one sector are more than
    // 16-bit entries can number. NTFS clusters run from 0 to 25598, so $MFT at 25599 is the first
    // value out of range. A missing 55 AA means "not a volume" for FAT, but "corrupt" for a sector
    // that carries the NTFS name.
    const CCase cases[] = {
        {"short sector", [] { return CSector(511, 0); }, false, false},
        {"no jump", fat16With([](CSector& s) { s[0] = 0; }), false, false},
        {"no 55 AA", fat16With([](CSector& s) { Put16(s, 0x1FE, 0); }), false, false},
        {"exFAT", fat16With([](CSector& s) { std::memcpy(&s[3], "EXFAT   ", 8); }), false, false},
        {"NTFS is no FAT", [] { return NtfsSector(); }, false, false},
        {"bytes per sector 0", fat16With([](CSector& s) { Put16(s, 0x0B, 0); }), false, true},
        {"bytes per sector 3000", fat16With([](CSector& s) { Put16(s, 0x0B, 3000); }), false, true},
        {"sectors per cluster 3", fat16With([](CSector& s) { s[0x0D] = 3; }), false, true},
        {"sectors per cluster 0", fat16With([](CSector& s) { s[0x0D] = 0; }), false, true},
        {"reserved 0", fat16With([](CSector& s) { Put16(s, 0x0E, 0); }), false, true},
        {"no FAT", fat16With([](CSector& s) { s[0x10] = 0; }), false, true},
        {"sectors per FAT 0", fat16With([](CSector& s) { Put16(s, 0x16, 0); }), false, true},
        {"total below the FATs", fat16With([](CSector& s) { Put32(s, 0x20, 100); }), false, true},
        {"16-bit FAT, 70000 clusters", fat16With([](CSector& s) { s[0x0D] = 1; Put32(s, 0x20, 70164); }), false, true},
        {"FAT sector as NTFS", [] { return Fat16Sector(); }, true, false},
        {"NTFS without 55 AA", ntfsWith([](CSector& s) { Put16(s, 0x1FE, 0); }), true, true},
        {"NTFS sectors per cluster 6", ntfsWith([](CSector& s) { s[0x0D] = 6; }), true, true},
        {"NTFS total sectors 0", ntfsWith([](CSector& s) { Put64(s, 0x28, 0); }), true, true},
        {"NTFS $MFT past the end", ntfsWith([](CSector& s) { Put64(s, 0x30, 25599); }), true, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CSector sector = c.make();
        const CLayoutResult result = c.ntfs ? ParseNtfs(sector) : ParseFat(sector);
        ASSERT_TRUE(std::holds_alternative<CBootSectorError>(result));
        EXPECT_EQ(std::get<CBootSectorError>(result).corrupt, c.corrupt) << std::get<CBootSectorError>(result).what;
        EXPECT_FALSE(std::get<CBootSectorError>(result).what.empty());
    }
}

TEST(BootSector, FsInfoFreeCountNeedsItsSignaturesAndAPlausibleCount)
{
    // Sets the three signatures around the free count at 0x1E8. The last value puts 55 AA at bytes
    // 0x1FE and 0x1FF, so clearing byte 0x1FF below spoils only that signature.
    const auto fsInfo = [](std::uint32_t freeCount) {
        CSector s(512, 0);
        Put32(s, 0x000, 0x41615252);
        Put32(s, 0x1E4, 0x61417272);
        Put32(s, 0x1E8, freeCount);
        Put32(s, 0x1FC, 0xAA550000);
        return s;
    };
    EXPECT_EQ(ParseFsInfoFreeCount(fsInfo(1234), 5000), 1234u);
    // Zero is a real answer, a full volume, and must stay distinct from nullopt, which means the
    // count is not known.
    EXPECT_EQ(ParseFsInfoFreeCount(fsInfo(0), 5000), 0u);
    EXPECT_EQ(ParseFsInfoFreeCount(fsInfo(0xFFFFFFFF), 5000), std::nullopt) << "the unknown marker";
    EXPECT_EQ(ParseFsInfoFreeCount(fsInfo(5001), 5000), std::nullopt) << "more free than there are";
    CSector badLead = fsInfo(10);
    badLead[0] = 0;
    EXPECT_EQ(ParseFsInfoFreeCount(badLead, 5000), std::nullopt);
    CSector badTrail = fsInfo(10);
    badTrail[0x1FF] = 0;
    EXPECT_EQ(ParseFsInfoFreeCount(badTrail, 5000), std::nullopt);
    // 100 bytes end before the count at 0x1E8, so the length has to be checked before the fields
    // are read.
    EXPECT_EQ(ParseFsInfoFreeCount(CSector(100, 0), 5000), std::nullopt);
}

TEST(BootSector, CountsFreeEntriesOfFat12AndFat16Tables)
{
    // FAT12 entries F8F FFF 000 123 000 FFF 000: two 12-bit entries per three bytes, the odd
    // one in the high nibble of the middle byte and the last byte.
    const CSector fat12 = {0x8F, 0xFF, 0xFF, 0x00, 0x30, 0x12, 0x00, 0xF0, 0xFF, 0x00, 0x00};
    // Five clusters are entries 2 to 6, as numbering starts at 2. Entry 3 is the high nibble of
    // 0x30 and the byte 0x12, so 0x123, in use; entry 5 is FFF.
    EXPECT_EQ(CountFreeClusters(fat12, FatKind::Fat12, 5), 3u);  // clusters 2, 4 and 6
    EXPECT_EQ(CountFreeClusters(fat12, FatKind::Fat12, 4), 2u);
    // Nine bytes hold entries 0 to 5 only. Entry 6 would need bytes 9 and 10, and the result is
    // then nullopt, not a count of the part that is there.
    EXPECT_EQ(CountFreeClusters(CSector(fat12.begin(), fat12.begin() + 9), FatKind::Fat12, 5), std::nullopt)
        << "table too short for the clusters";

    // FAT16: entries 0, 1 reserved; 2 used; 3 free; 4 bad (FFF7) is not free.
    const CSector fat16 = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xF7, 0xFF, 0x00, 0x00};
    // Four clusters are entries 2 to 5, of which 3 and 5 are zero. A fifth cluster would need
    // bytes 12 and 13, past the end of the table.
    EXPECT_EQ(CountFreeClusters(fat16, FatKind::Fat16, 4), 2u);
    EXPECT_EQ(CountFreeClusters(fat16, FatKind::Fat16, 5), std::nullopt);
    EXPECT_EQ(CountFreeClusters(fat16, FatKind::Fat32, 4), std::nullopt) << "FAT32 counts come from FSInfo";
}

}  // namespace
