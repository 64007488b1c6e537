/*
 * Recognises, decodes and checks FAT boot sectors and the FAT32 FSInfo sector. ParseLayout reduces
 * a boot sector to the sizes and places that the rest needs, all in the volume's sectors;
 * CVolumeSectors then converts them to the drive's, which may differ in size. Showing a sector
 * goes through DecodeBoot and BootFields, while the check walks the volumes, compares the boot
 * sector with its backup and then each further FAT with the first. The check takes places from a
 * boot sector that parses; when it does not, only the customary backup place is tried.
 */
#include "disk/structure/FatBoot.h"

#include "disk/structure/FsFields.h"
#include "platform/BootSector.h"

#include <algorithm>
#include <variant>

namespace Structure {
namespace {

using Fs::Bytes;

constexpr std::uint32_t kFsInfoLeadSignature = 0x41615252;   // "RRaA"
constexpr std::uint32_t kFsInfoStructSignature = 0x61417272; // "rrAa"
constexpr std::uint32_t kFsInfoTrailSignature = 0xAA550000;
constexpr std::uint16_t kExtFlagsNoMirroring = 0x0080;       // BPB_ExtFlags bit 7: one active FAT
// Bounds the memory of one comparison step: 2048 sectors of 512 bytes are 1 MiB for each of the
// two copies.
constexpr std::uint64_t kFatChunkSectors = 2048;             // FAT copies are compared in runs
constexpr Fs::CCopyTexts kBootTexts{kTextBootDiffers, kTextBootInvalid, kTextBootBackupInvalid,
                                    kTextBootBothInvalid};

// What the boot sector says of the volume, in the volume's own sectors.
struct CFatLayout
{
    // Decided by BPB_FATSz16 being zero, not by the file system's name or its number of clusters.
    bool fat32 = false;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootCluster = 0;      // FAT32
    std::uint32_t fsInfoSector = 0;     // FAT32; 0 when none
    std::uint32_t backupBootSector = 0; // FAT32; 0 when none
    std::uint16_t extFlags = 0;         // FAT32
};

std::optional<CFatLayout> ParseLayout(Bytes bytes)
{
    // The judgement whether this is a FAT boot sector is left to BootSector::ParseFat; the raw
    // fields are read again here because links and checks need more of them.
    if (!std::holds_alternative<BootSector::CClusterLayout>(BootSector::ParseFat(bytes)))
        return std::nullopt;
    CFatLayout layout;
    layout.bytesPerSector = Le<std::uint16_t>(bytes, 11);
    layout.sectorsPerCluster = Le<std::uint8_t>(bytes, 13);
    layout.reservedSectors = Le<std::uint16_t>(bytes, 14);
    layout.fatCount = Le<std::uint8_t>(bytes, 16);
    layout.rootEntries = Le<std::uint16_t>(bytes, 17);
    // FAT12 and FAT16 keep the FAT size in these 16 bits. FAT32 leaves them zero and has a 32-bit
    // size at byte 36, and only then do the bytes from 36 to 51 have the meaning read below.
    layout.fat32 = Le<std::uint16_t>(bytes, 22) == 0;
    if (layout.fat32) {
        layout.sectorsPerFat = Le<std::uint32_t>(bytes, 36);
        layout.extFlags = Le<std::uint16_t>(bytes, 40);
        layout.rootCluster = Le<std::uint32_t>(bytes, 44);
        const std::uint32_t fsInfo = Le<std::uint16_t>(bytes, 48);
        const std::uint32_t backup = Le<std::uint16_t>(bytes, 50);
        // 0 and 0xFFFF say "none"; a sector past the reserved area is no valid place either.
        layout.fsInfoSector = fsInfo != 0xFFFF && fsInfo < layout.reservedSectors ? fsInfo : 0;
        layout.backupBootSector = backup != 0xFFFF && backup < layout.reservedSectors ? backup : 0;
    } else {
        layout.sectorsPerFat = Le<std::uint16_t>(bytes, 22);
    }
    return layout;
}

// Converts the volume's sectors (of the boot sector's size) to the drive's.
struct CVolumeSectors
{
    std::uint64_t volumeFirst = 0;
    std::uint32_t volumeBytes = 512;
    std::uint32_t driveBytes = 512;

    // Sector 1 of a volume with 4096-byte sectors is 1 * 4096 / 512 = 8 sectors on, for a drive
    // with 512-byte sectors.
    std::uint64_t Drive(std::uint64_t volumeSector) const
    {
        return volumeFirst + volumeSector * volumeBytes / driveBytes;
    }
    // Rounds up, so a part of a drive sector counts as a whole one: one 512-byte volume sector on
    // a drive of 4096-byte sectors gives (512 + 4095) / 4096 = 1, where plain division would give
    // 0.
    std::uint64_t DriveCount(std::uint64_t volumeCount) const
    {
        return (volumeCount * volumeBytes + driveBytes - 1) / driveBytes;
    }
};

// Counts FATs from 0, and fatCount itself is allowed: it gives the first sector after the last
// FAT. With 32 reserved sectors and two FATs of 1000, the results are 32, 1032 and then 2032. The
// cast keeps the product in 64 bits.
std::uint64_t FirstFatSector(const CFatLayout& layout, std::uint32_t fat)
{
    return layout.reservedSectors + std::uint64_t{fat} * layout.sectorsPerFat;
}

// The fixed root directory of FAT12 and FAT16 comes before the data area, with 32 bytes an entry
// rounded up to whole sectors: 512 entries take 16384 bytes, or 32 sectors of 512. On FAT32 the
// entry count is normally 0 and adds nothing. Needs a nonzero bytesPerSector.
std::uint64_t DataAreaSector(const CFatLayout& layout)
{
    const std::uint64_t rootSectors =
        (std::uint64_t{layout.rootEntries} * 32 + layout.bytesPerSector - 1) / layout.bytesPerSector;
    return FirstFatSector(layout, layout.fatCount) + rootSectors;
}

// "1234-ABCD", as the volume ID is shown.
QString VolumeId(Bytes bytes, std::size_t offset)
{
    const std::uint32_t id = Le<std::uint32_t>(bytes, offset);
    // The high half comes first; mid(2) drops the prefix that HexValue puts before the digits.
    return HexValue(id >> 16, 4).mid(2) + '-' + HexValue(id & 0xFFFF, 4).mid(2);
}

// The texts come from bytes, but the links come from layout and at. That lets a backup boot sector
// be shown with links that count from the volume's start.
std::vector<CField> BootFields(Bytes bytes, const CFatLayout& layout, const CVolumeSectors& at)
{
    std::vector<CField> fields;
    CFieldBuilder list(bytes, fields);
    list.Add(0, 3, "BS_jmpBoot", Fs::RawText(bytes, 0, 3));
    list.Add(3, 8, "BS_OEMName", Fs::Latin1Text(bytes, 3, 8));
    list.Number(11, 2, "BPB_BytsPerSec");
    list.Number(13, 1, "BPB_SecPerClus");
    list.Number(14, 2, "BPB_RsvdSecCnt", at.Drive(FirstFatSector(layout, 0)));
    list.Number(16, 1, "BPB_NumFATs");
    // The root directory of FAT12 and FAT16 directly follows the last FAT. FAT32 keeps it in a
    // cluster chain, so its link is on BPB_RootClus instead.
    list.Number(17, 2, "BPB_RootEntCnt",
                layout.fat32 ? std::nullopt : std::optional(at.Drive(FirstFatSector(layout, layout.fatCount))));
    list.Number(19, 2, "BPB_TotSec16");
    list.Hex(21, 1, "BPB_Media");
    list.Number(22, 2, "BPB_FATSz16");
    list.Number(24, 2, "BPB_SecPerTrk");
    list.Number(26, 2, "BPB_NumHeads");
    list.Number(28, 4, "BPB_HiddSec");
    list.Number(32, 4, "BPB_TotSec32");
    // The fields from BS_DrvNum on have the same order in both forms, but start at byte 36 on
    // FAT12 and FAT16 and at byte 64 on FAT32, after its extra fields.
    std::uint32_t extended = 36;
    if (layout.fat32) {
        list.Number(36, 4, "BPB_FATSz32");
        list.Hex(40, 2, "BPB_ExtFlags");
        list.Hex(42, 2, "BPB_FSVer");
        // Stays empty for clusters 0 and 1, which do not exist; the subtraction of 2 would wrap
        // for them. With the data area at 2032, 8 sectors a cluster and root cluster 5, the root
        // is at 2032 + 3 * 8 = 2056.
        std::optional<std::uint64_t> root;
        if (layout.rootCluster >= 2)
            root = at.Drive(DataAreaSector(layout) + std::uint64_t{layout.rootCluster - 2} * layout.sectorsPerCluster);
        list.Number(44, 4, "BPB_RootClus", root);
        list.Number(48, 2, "BPB_FSInfo",
                    layout.fsInfoSector ? std::optional(at.Drive(layout.fsInfoSector)) : std::nullopt);
        list.Number(50, 2, "BPB_BkBootSec",
                    layout.backupBootSector ? std::optional(at.Drive(layout.backupBootSector)) : std::nullopt);
        list.Add(52, 12, "BPB_Reserved", Fs::RawText(bytes, 52, 12));
        extended = 64;
    }
    list.Hex(extended, 1, "BS_DrvNum");
    list.Hex(extended + 1, 1, "BS_Reserved1");
    list.Hex(extended + 2, 1, "BS_BootSig");
    // Only the value 0x29 says that the volume ID, label and type text are present; with another
    // value these bytes may be boot code.
    if (Le<std::uint8_t>(bytes, extended + 2) == 0x29) {
        list.Add(extended + 3, 4, "BS_VolID", VolumeId(bytes, extended + 3));
        list.Add(extended + 7, 11, "BS_VolLab", Fs::Latin1Text(bytes, extended + 7, 11));
        list.Add(extended + 18, 8, "BS_FilSysType", Fs::Latin1Text(bytes, extended + 18, 8));
    }
    list.Hex(510, 2, "Signature_word");
    // Where each FAT begins: worked out from BPB_RsvdSecCnt, BPB_NumFATs and the FAT size, so
    // the rows hold no bytes of their own.
    for (std::uint32_t fat = 0; fat < layout.fatCount; ++fat) {
        const std::uint64_t first = at.Drive(FirstFatSector(layout, fat));
        fields.push_back(CField{16, 0, "FAT" + std::to_string(fat + 1), QString::number(first), first});
    }
    return fields;
}

// FAT 2 .. n against FAT 1, run by run.
void CheckFatCopies(CStructureReader& reader, const CFatLayout& layout, const CVolumeSectors& at,
                    std::vector<CFinding>& findings)
{
    // Skipped unless whole tables are asked for, as it reads each FAT in full. With mirroring off,
    // only one FAT is kept up to date, so differences are expected and are no damage.
    if (!reader.Facts().wholeTables || layout.fatCount < 2 ||
        (layout.fat32 && (layout.extFlags & kExtFlagsNoMirroring)))
        return;
    const std::uint32_t sectorBytes = reader.Facts().sectorSize;
    const std::uint64_t fatSectors = at.DriveCount(layout.sectorsPerFat);
    const std::uint64_t first = at.Drive(FirstFatSector(layout, 0));
    for (std::uint32_t copy = 1; copy < layout.fatCount; ++copy) {
        const std::uint64_t copyFirst = at.Drive(FirstFatSector(layout, copy));
        std::uint64_t differing = 0;
        std::optional<std::uint64_t> firstDiffering;
        for (std::uint64_t done = 0; done < fatSectors; done += kFatChunkSectors) {
            // The last run is shorter: 5000 sectors are read as 2048, 2048 and 904.
            const std::uint64_t count = std::min(kFatChunkSectors, fatSectors - done);
            const auto a = reader.SectorsUncached(first + done, count);
            // The copy is read only when the run of FAT 1 came back, so one failure costs no
            // second read.
            const auto b = a ? reader.SectorsUncached(copyFirst + done, count) : std::nullopt;
            if (!b)
                return;  // the reader keeps the failure
            // Compared one sector at a time, so that the finding can give the number of differing
            // sectors and the place of the first.
            for (std::uint64_t s = 0; s < count; ++s) {
                const auto from = static_cast<std::ptrdiff_t>(s * sectorBytes);
                if (!std::equal(a->begin() + from, a->begin() + from + sectorBytes, b->begin() + from)) {
                    ++differing;
                    if (!firstDiffering)
                        firstDiffering = copyFirst + done + s;
                }
            }
        }
        // One finding for each copy, however many sectors differ. Its last value is the matching
        // sector of FAT 1, found by moving the first difference back by the distance between the
        // two tables. No good copy is named, since nothing here tells which FAT is right.
        if (differing)
            findings.push_back(CFinding{"fat", *firstDiffering,
                                        Fs::Text(kTextFatCopyDiffers,
                                                 {QString::number(copy + 1), QString::number(differing),
                                                  QString::number(fatSectors), QString::number(*firstDiffering),
                                                  QString::number(first + (*firstDiffering - copyFirst))}),
                                        std::nullopt});
    }
}

bool MayBeFat(const CVolumeFact& volume)
{
    return Fs::MayHold(volume, {"vfat", "fat", "fat12", "fat16", "fat32"});
}

// Asks for a recorded name as well. CheckVolume uses this before it reports a boot sector that
// does not parse, because on a volume without a name such a sector may simply not be FAT.
bool IsFatName(const CVolumeFact& volume)
{
    return !volume.fileSystem.empty() && MayBeFat(volume);
}

void CheckVolume(CStructureReader& reader, const CVolumeFact& volume, std::vector<CFinding>& findings)
{
    const std::uint32_t sectorBytes = reader.Facts().sectorSize;
    if (!MayBeFat(volume))
        return;
    const auto boot = reader.Sector(volume.firstSector);
    if (!boot)
        return;
    const std::optional<CFatLayout> layout = ParseLayout(*boot);
    if (!layout) {
        // The drive map saw FAT there: the boot sector is damaged; the FAT32 backup, in sector 6
        // where every formatter puts it, may not be.
        if (!IsFatName(volume) || volume.sectorCount <= 6 * 512 / sectorBytes)
            return;
        const std::uint64_t backupSector = volume.firstSector + 6 * 512 / sectorBytes;
        const auto backup = reader.Sector(backupSector);
        // Starts with an empty and invalid backup, and is filled in only if the read succeeds. An
        // unreadable backup thus goes into the comparison as an invalid one.
        Fs::CCopies copies{volume.firstSector, *boot, false, backupSector, {}, false};
        if (backup) {
            copies.backup = *backup;
            copies.backupValid = ParseLayout(*backup).has_value();
        }
        if (auto finding = Fs::CompareCopies("fat-boot", copies, {}, kBootTexts))
            findings.push_back(std::move(*finding));
        return;
    }
    const CVolumeSectors at{volume.firstSector, layout->bytesPerSector, sectorBytes};
    // FAT12 and FAT16 have no backup boot sector, and 0 means that a FAT32 volume names none.
    if (layout->fat32 && layout->backupBootSector) {
        const std::uint64_t backupSector = at.Drive(layout->backupBootSector);
        const std::uint64_t count = at.DriveCount(1);
        const auto primary = reader.Sectors(volume.firstSector, count);
        const auto backup = primary ? reader.Sectors(backupSector, count) : std::nullopt;
        if (backup) {
            // The read covers whole drive sectors, which may be larger than the volume's; only the
            // bytes of one volume sector are compared.
            const std::size_t size = std::min<std::size_t>(layout->bytesPerSector, primary->size());
            const Bytes a = Bytes(*primary).first(size);
            const Bytes b = Bytes(*backup).first(size);
            const Fs::CCopies copies{volume.firstSector, a, true, backupSector, b, ParseLayout(b).has_value()};
            if (auto finding = Fs::CompareCopies("fat-boot", copies, BootFields(a, *layout, at), kBootTexts))
                findings.push_back(std::move(*finding));
        }
    }
    // Runs whether or not the boot sectors differ, with the layout of the primary.
    CheckFatCopies(reader, *layout, at, findings);
}

// Looks at the content alone, not at the place, so a boot sector outside a known volume start is
// recognised too. DecodeBoot works out whether it is a backup.
bool RecogniseBoot(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return ParseLayout(bytes).has_value();
}

std::optional<CDecoded> DecodeBoot(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    const auto first = reader.Sector(sector);
    // The first drive sector is enough to learn the volume's sector size, which decides how many
    // sectors are read next.
    const std::optional<CFatLayout> layout = first ? ParseLayout(*first) : std::nullopt;
    if (!layout)
        return std::nullopt;
    // A boot sector of larger sectors than the drive's spans several of them.
    const std::uint64_t count = CVolumeSectors{sector, layout->bytesPerSector, facts.sectorSize}.DriveCount(1);
    auto bytes = reader.Sectors(sector, count);
    if (!bytes)
        return std::nullopt;
    // Cuts off what lies past the volume's sector when the drive's sectors are larger.
    bytes->resize(std::min<std::size_t>(bytes->size(), layout->bytesPerSector));
    // The FAT32 backup's links count from the volume's first sector, as the primary's do.
    CVolumeSectors at{sector, layout->bytesPerSector, facts.sectorSize};
    // Becomes true only when this boot sector's own BPB_BkBootSec, counted from the volume's
    // start, leads back to this sector: in a volume at 2048 with 512-byte sectors and a value of
    // 6, that is sector 2054. Any other boot sector stays the origin of its own links.
    bool backup = false;
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    if (volume.firstSector != sector && layout->backupBootSector &&
        CVolumeSectors{volume.firstSector, layout->bytesPerSector, facts.sectorSize}.Drive(layout->backupBootSector) ==
            sector) {
        backup = true;
        at.volumeFirst = volume.firstSector;
    }
    CDecoded decoded;
    decoded.id = "fat-boot";
    decoded.title = Fs::Text(backup ? kTextFatBootBackup : kTextFatBoot);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    decoded.fields = BootFields(decoded.bytes, *layout, at);
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

void CheckBoot(CStructureReader& reader, std::vector<CFinding>& findings)
{
    for (const CVolumeFact& volume : reader.Facts().volumes)
        CheckVolume(reader, volume, findings);
}

// Three signatures, at bytes 0, 484 and 508, must all match, which makes a chance hit unlikely
// enough to do without the sector's place. The size test guards those reads.
bool RecogniseFsInfo(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 512 && Le<std::uint32_t>(bytes, 0) == kFsInfoLeadSignature &&
           Le<std::uint32_t>(bytes, 484) == kFsInfoStructSignature &&
           Le<std::uint32_t>(bytes, 508) == kFsInfoTrailSignature;
}

// A count of the FSInfo sector, or "not known" for 0xFFFFFFFF.
QString FsInfoCount(Bytes bytes, std::size_t offset)
{
    const std::uint32_t count = Le<std::uint32_t>(bytes, offset);
    return count == 0xFFFFFFFF ? Fs::Text(kTextNotKnown) : QString::number(count);
}

std::optional<CDecoded> DecodeFsInfo(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    // Tests the sector again as read, so the fields below can rely on 512 bytes being there.
    if (!bytes || !RecogniseFsInfo(reader.Facts(), sector, *bytes))
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "fat32-fsinfo";
    decoded.title = Fs::Text(kTextFatFsInfo);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    CFieldBuilder list(decoded.bytes, decoded.fields);
    list.Hex(0, 4, "FSI_LeadSig");
    list.Add(4, 480, "FSI_Reserved1", Fs::RawText(decoded.bytes, 4, 480));
    list.Hex(484, 4, "FSI_StrucSig");
    list.Add(488, 4, "FSI_Free_Count", FsInfoCount(decoded.bytes, 488));
    list.Add(492, 4, "FSI_Nxt_Free", FsInfoCount(decoded.bytes, 492));
    list.Add(496, 12, "FSI_Reserved2", Fs::RawText(decoded.bytes, 496, 12));
    list.Hex(508, 4, "FSI_TrailSig");
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

} // namespace

const CModule kFatBootModule{"fat-boot", RecogniseBoot, DecodeBoot, CheckBoot};
// Has no check, as the free count and next free cluster are only hints that a driver may leave out
// of date.
const CModule kFatFsInfoModule{"fat32-fsinfo", RecogniseFsInfo, DecodeFsInfo, nullptr};

} // namespace Structure
