/*
 * Recognises, decodes and checks the two exFAT boot regions of a volume: 12 sectors at its start
 * and 12 more right after them. Each region is read whole into a CRegion, which sums its own bytes
 * and compares the result with the value repeated through its checksum sector. DecodeBoot turns
 * one boot sector into fields whose links are drive sectors, while DecodeChecksum and CheckBoot
 * judge a region and name the other one as a good copy only when that one passes the same test.
 * Both go through ReadRegion and ChecksumFinding, so the viewer and the check give the same
 * verdict.
 */
#include "disk/structure/ExfatBoot.h"

#include "disk/structure/FsFields.h"

#include <algorithm>

namespace Structure {
namespace {

using Fs::Bytes;

constexpr std::uint64_t kRegionSectors = 12;  // boot sector, 8 extended, OEM, reserved, checksum
constexpr std::uint64_t kChecksumSector = 11; // of its region
constexpr std::uint64_t kBackupRegion = 12;   // the backup region's first sector

// The size test comes first, so that the name at byte 3 and the signature at byte 510 are read
// only from a buffer that holds them. 0xAA55 read as little-endian means byte 0x55 followed by
// 0xAA.
bool IsExfatBoot(Bytes bytes)
{
    return bytes.size() >= 512 && Fs::Holds(bytes, 3, "EXFAT   ") && Le<std::uint16_t>(bytes, 510) == 0xAA55;
}

std::vector<CField> BootFields(Bytes boot, std::uint64_t volumeFirst, std::uint32_t driveBytes)
{
    const std::uint64_t shift = Le<std::uint8_t>(boot, 108);
    // Shifts 9 to 12 give sectors of 512 to 4096 bytes. With any other value the links are worked
    // out with the drive's own sector size, so a damaged byte 108 cannot cause an overlong shift.
    const std::uint64_t sectorBytes = shift >= 9 && shift <= 12 ? std::uint64_t{1} << shift : driveBytes;
    // Multiplies before it divides, because the volume's sectors may be smaller than the drive's:
    // volume sector 24 of 512 bytes on a drive of 4096-byte sectors is 24 * 512 / 4096 = 3 sectors
    // past volumeFirst.
    const auto drive = [&](std::uint64_t volumeSector) { return volumeFirst + volumeSector * sectorBytes / driveBytes; };
    // The cap keeps the shift of the 32-bit cluster number below within 64 bits, whatever byte 109
    // holds.
    const std::uint64_t clusterShift = std::min<std::uint64_t>(Le<std::uint8_t>(boot, 109), 25);
    std::vector<CField> fields;
    CFieldBuilder list(boot, fields);
    list.Add(0, 3, "JumpBoot", Fs::RawText(boot, 0, 3));
    list.Add(3, 8, "FileSystemName", Fs::Latin1Text(boot, 3, 8));
    list.Add(11, 53, "MustBeZero", Fs::RawText(boot, 11, 53));
    list.Number(64, 8, "PartitionOffset");
    list.Number(72, 8, "VolumeLength");
    list.Number(80, 4, "FatOffset", drive(Le<std::uint32_t>(boot, 80)));
    list.Number(84, 4, "FatLength");
    const std::uint64_t heap = Le<std::uint32_t>(boot, 88);
    list.Number(88, 4, "ClusterHeapOffset", drive(heap));
    list.Number(92, 4, "ClusterCount");
    const std::uint64_t root = Le<std::uint32_t>(boot, 96);
    // Cluster numbers start at 2, so cluster 2 is the first of the heap. With the heap at 4096, a
    // shift of 3 and root cluster 5, the root is at 4096 + (3 << 3) = 4120 in volume sectors.
    // Numbers 0 and 1 name no cluster and get no link.
    list.Number(96, 4, "FirstClusterOfRootDirectory",
                root >= 2 ? std::optional(drive(heap + ((root - 2) << clusterShift))) : std::nullopt);
    // The serial is little-endian, so its high half is at byte 102 and is shown first. mid(2)
    // drops the prefix of each hex value, and 0x1234ABCD becomes 1234-ABCD.
    list.Add(100, 4, "VolumeSerialNumber",
             HexValue(Le<std::uint16_t>(boot, 102), 4).mid(2) + '-' + HexValue(Le<std::uint16_t>(boot, 100), 4).mid(2));
    // The high byte is the major number and the low byte the minor, padded to two digits: bytes 00
    // 01 read as 1.00.
    list.Add(104, 2, "FileSystemRevision",
             QStringLiteral("%1.%2").arg(Le<std::uint8_t>(boot, 105)).arg(Le<std::uint8_t>(boot, 104), 2, 10, QLatin1Char('0')));
    list.Hex(106, 2, "VolumeFlags");
    list.Number(108, 1, "BytesPerSectorShift");
    list.Number(109, 1, "SectorsPerClusterShift");
    list.Number(110, 1, "NumberOfFats");
    list.Hex(111, 1, "DriveSelect");
    list.Number(112, 1, "PercentInUse");
    list.Add(113, 7, "Reserved", Fs::RawText(boot, 113, 7));
    list.Add(120, 390, "BootCode", Fs::RawText(boot, 120, 390));
    list.Hex(510, 2, "BootSignature");
    return fields;
}

// One boot region as read: its 12 sectors from `first`.
struct CRegion
{
    // Drive sector of the region's boot sector; the findings add kChecksumSector to it to name the
    // sector at fault.
    std::uint64_t first = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t sectorBytes = 512;

    // Needs bytes to hold sector n in full. ReadRegion asks for all 12 sectors, and the callers
    // use only sectors 0 and 11.
    Bytes Sector(std::uint64_t n) const { return Bytes(bytes).subspan(n * sectorBytes, sectorBytes); }
    std::uint32_t Sum() const { return ExfatBootChecksum(bytes, sectorBytes); }
    // The checksum the region stores, when every word of its checksum sector holds the same.
    std::optional<std::uint32_t> Stored() const
    {
        const Bytes words = Sector(kChecksumSector);
        const std::uint32_t first = Le<std::uint32_t>(words, 0);
        // The sector repeats one 32-bit value from end to end, so a single word that differs means
        // there is no value to trust and the result is empty.
        for (std::size_t i = 4; i + 4 <= words.size(); i += 4)
            if (Le<std::uint32_t>(words, i) != first)
                return std::nullopt;
        return first;
    }
    // An empty Stored() never equals a sum, so a region whose checksum words disagree fails here
    // without a test of its own.
    bool Sound() const { return IsExfatBoot(Sector(0)) && Stored() == Sum(); }
};

std::optional<CRegion> ReadRegion(CStructureReader& reader, std::uint64_t first)
{
    const std::uint32_t sectorBytes = reader.Facts().sectorSize;
    // The boot sector's fields and signature fill 512 bytes, so a smaller sector could not hold
    // them.
    if (sectorBytes < 512)
        return std::nullopt;
    // Counted in the drive's sectors, not in the size that BytesPerSectorShift states, as that
    // byte may itself be damaged.
    auto bytes = reader.Sectors(first, kRegionSectors);
    if (!bytes)
        return std::nullopt;
    return CRegion{first, std::move(*bytes), sectorBytes};
}

QString StoredText(const CRegion& region)
{
    const std::optional<std::uint32_t> stored = region.Stored();
    return stored ? HexValue(*stored, 8) : Fs::Text(kTextWordsDiffer);
}

// The finding of a region whose checksum is bad; `other` is the volume's other region.
CFinding ChecksumFinding(const CRegion& region, const std::optional<CRegion>& other)
{
    const std::uint64_t sector = region.first + kChecksumSector;
    std::optional<std::uint64_t> goodCopy;
    // The other region is offered as a good copy only after it passes the full test. When both are
    // bad, neither finding points to one.
    if (other && other->Sound())
        goodCopy = other->first;
    return CFinding{"exfat-checksum", sector,
                    Fs::Text(kTextExfatChecksumBad, {QString::number(sector), StoredText(region), HexValue(region.Sum(), 8)}),
                    goodCopy};
}

bool RecogniseBoot(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return IsExfatBoot(bytes);
}

std::optional<CDecoded> DecodeBoot(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    if (!bytes || !IsExfatBoot(*bytes))
        return std::nullopt;
    // The last field ends at byte 511; on a drive with larger sectors the rest of the sector is
    // not shown.
    bytes->resize(512);
    const CVolumeFact volume = Fs::VolumeAt(reader.Facts(), sector);
    // With a volume at sector 2048, only sector 2060 is taken for the backup.
    const bool backup = volume.firstSector != sector && sector - volume.firstSector == kBackupRegion;
    CDecoded decoded;
    decoded.id = "exfat-boot";
    decoded.title = Fs::Text(backup ? kTextExfatBootBackup : kTextExfatBoot);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    // The backup holds the same offsets as the main boot sector, and they count from the volume's
    // start. Taking them from the backup's own sector would put each link 12 sectors too far.
    decoded.fields = BootFields(decoded.bytes, backup ? volume.firstSector : sector, reader.Facts().sectorSize);
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

void CheckBoot(CStructureReader& reader, std::vector<CFinding>& findings)
{
    for (const CVolumeFact& volume : reader.Facts().volumes) {
        if (!Fs::MayHold(volume, {"exfat"}))
            continue;
        const auto head = reader.Sector(volume.firstSector);
        // A volume known as exFAT is checked even when its boot sector no longer looks like one,
        // since that damage is what the check has to report. Both regions must fit, hence the
        // minimum of 24 sectors.
        if (!head || (!IsExfatBoot(*head) && !Fs::IsFileSystem(volume, "exfat")) ||
            volume.sectorCount < 2 * kRegionSectors)
            continue;
        const std::optional<CRegion> main = ReadRegion(reader, volume.firstSector);
        const std::optional<CRegion> backup = ReadRegion(reader, volume.firstSector + kBackupRegion);
        // Each region is judged by itself, with the other passed along as a possible good copy. A
        // region that could not be read gives no finding here.
        if (main && !main->Sound())
            findings.push_back(ChecksumFinding(*main, backup));
        if (backup && !backup->Sound())
            findings.push_back(ChecksumFinding(*backup, main));
    }
}

bool RecogniseChecksum(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    if (volume.firstSector == sector || bytes.size() < 512)
        return false;
    const std::uint64_t index = sector - volume.firstSector;
    if (index != kChecksumSector && index != kBackupRegion + kChecksumSector)
        return false;
    // A bad checksum sector is still the checksum sector of an exFAT volume.
    if (Fs::IsFileSystem(volume, "exfat"))
        return true;
    // Without a file system name to go by, the sector must show the pattern of a checksum sector:
    // one word repeated to its end. Zero is refused below, or each blank sector at these two
    // places would match.
    const std::uint32_t first = Le<std::uint32_t>(bytes, 0);
    for (std::size_t i = 4; i + 4 <= bytes.size(); i += 4)
        if (Le<std::uint32_t>(bytes, i) != first)
            return false;
    return first != 0;
}

std::optional<CDecoded> DecodeChecksum(CStructureReader& reader, std::uint64_t sector)
{
    // Keeps the subtraction below from wrapping round on a drive's first sectors.
    if (sector < kChecksumSector)
        return std::nullopt;
    const std::optional<CRegion> region = ReadRegion(reader, sector - kChecksumSector);
    // The place and the repeated word are not enough: the region's first sector must be an exFAT
    // boot sector, or there is nothing to check the sum against.
    if (!region || !IsExfatBoot(region->Sector(0)))
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "exfat-checksum";
    decoded.title = Fs::Text(kTextExfatChecksum);
    decoded.firstSector = sector;
    const Bytes words = region->Sector(kChecksumSector);
    decoded.bytes.assign(words.begin(), words.end());
    CFieldBuilder(decoded.bytes, decoded.fields)
        .Add(0, static_cast<std::uint32_t>(decoded.bytes.size()), "BootChecksum", StoredText(*region));
    if (!region->Sound()) {
        const CVolumeFact volume = Fs::VolumeAt(reader.Facts(), sector);
        // For a region at the volume's first sector the other one is 12 sectors on; for the backup
        // it is the volume's first sector.
        const std::uint64_t otherFirst =
            region->first == volume.firstSector ? volume.firstSector + kBackupRegion : volume.firstSector;
        std::optional<CRegion> other;
        if (otherFirst != region->first)
            other = ReadRegion(reader, otherFirst);
        decoded.findings.push_back(ChecksumFinding(*region, other));
    }
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

} // namespace

// Rotates the sum right by one bit and adds the next byte, wrapping at 32 bits: a sum of 1 and a
// byte of 2 give 0x80000000 + 0 + 2 = 0x80000002. The order of the bytes therefore matters. The
// length is capped at 11 sectors, so a caller may pass all 12 without the checksum sector being
// summed into itself.
std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> region, std::uint32_t sectorBytes)
{
    std::uint32_t checksum = 0;
    const std::size_t length = std::min<std::size_t>(region.size(), std::size_t{11} * sectorBytes);
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes 106, 107 and 112 change while a volume is in use, and the stored checksum is not
        // renewed for them.
        if (i == 106 || i == 107 || i == 112)
            continue;
        checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
    }
    return checksum;
}

const CModule kExfatBootModule{"exfat-boot", RecogniseBoot, DecodeBoot, CheckBoot};
// Has no check of its own, because CheckBoot already covers the checksum sectors of both regions.
const CModule kExfatChecksumModule{"exfat-checksum", RecogniseChecksum, DecodeChecksum, nullptr};

} // namespace Structure
