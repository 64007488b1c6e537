/*
 * Recognises NTFS boot sectors, lists their fields and compares each volume's primary with its
 * backup. ParseNtfs alone decides whether a sector is valid, for all three tasks. Decode first
 * works out whether the sector is the primary, the backup or a stray one, since that fixes where
 * cluster numbers count from and where TotalSectors links to. Check starts from the drive map's
 * volumes instead and builds the same field list through BootFields for the comparison. Sector
 * numbers in the results are the drive's, while the boot sector counts in its own sector size, so
 * values are converted by way of bytes.
 */
#include "disk/structure/NtfsBoot.h"

#include "disk/structure/FsFields.h"
#include "platform/BootSector.h"

#include <algorithm>
#include <variant>

namespace Structure {
namespace {

using Fs::Bytes;

// The structure fills 512 bytes even where the drive's sectors are larger; what follows is neither
// listed nor compared.
constexpr std::size_t kBootBytes = 512;
constexpr Fs::CCopyTexts kBootTexts{kTextBootDiffers, kTextBootInvalid, kTextBootBackupInvalid,
                                    kTextBootBothInvalid};

bool IsNtfsBoot(Bytes bytes)
{
    return std::holds_alternative<BootSector::CClusterLayout>(BootSector::ParseNtfs(bytes));
}

// The backup is the volume's last sector as the drive map knows the volume; where it knows
// none, the sector after the ones the boot sector counts (TotalSectors leaves the backup out).
std::uint64_t BackupSector(const CVolumeFact& volume, Bytes boot, std::uint32_t driveBytes)
{
    // A volume at 2048 with 1000 sectors has its backup at 3047. Without the map, a TotalSectors
    // of 999 leads to the same place when both sector sizes are equal.
    if (volume.sectorCount > 1)
        return volume.firstSector + volume.sectorCount - 1;
    const std::uint64_t bytesPerSector = Le<std::uint16_t>(boot, 11);
    const std::uint64_t total = Le<std::uint64_t>(boot, 40);
    // The volume's own first sector stands for "no backup known"; Check skips the volume when it
    // gets that back.
    if (bytesPerSector == 0 || total > UINT64_MAX / bytesPerSector)
        return volume.firstSector;
    return volume.firstSector + total * bytesPerSector / driveBytes;
}

// The drive sector of a cluster; nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> ClusterSector(Bytes boot, std::uint64_t volumeFirst, std::uint64_t cluster,
                                           std::uint32_t driveBytes)
{
    const std::uint64_t bytesPerSector = Le<std::uint16_t>(boot, 11);
    const std::uint64_t raw = Le<std::uint8_t>(boot, 13);
    // Values above 0x80 are a negative power of two: 0xF4 is 244, and 256 - 244 = 12 gives 4096
    // sectors per cluster. The cap of 31 bounds the shift for values such as 0x81.
    const std::uint64_t sectorsPerCluster = raw > 0x80 ? std::uint64_t{1} << std::min<std::uint64_t>(256 - raw, 31) : raw;
    const std::uint64_t clusterBytes = sectorsPerCluster * bytesPerSector;
    // Fields of a damaged sector end up here too; a cluster size of 0 must not reach the division.
    if (clusterBytes == 0 || cluster > UINT64_MAX / clusterBytes)
        return std::nullopt;
    // With 8 sectors of 512 bytes per cluster, cluster 4 begins 16384 bytes in: 32 drive sectors
    // of 512 bytes, or 4 of 4096.
    return volumeFirst + cluster * clusterBytes / driveBytes;
}

// A clusters-per-record byte: a count of clusters, or below 0 the power of two of the bytes.
QString RecordSize(Bytes boot, std::size_t offset)
{
    // The byte is signed: 0xF6 is -10, which means 2^10 = 1024 bytes. Below -31 the bare number is
    // shown.
    const auto raw = static_cast<std::int8_t>(Le<std::uint8_t>(boot, offset));
    if (raw < 0 && raw >= -31)
        return Fs::Text(kTextCountOfBytes, {QString::number(raw), QString::number(std::uint64_t{1} << -raw)});
    return QString::number(raw);
}

// `backupLink`: where TotalSectors points (the backup, or from the backup the primary).
std::vector<CField> BootFields(Bytes boot, std::uint64_t volumeFirst, std::uint64_t backupLink, std::uint32_t driveBytes)
{
    std::vector<CField> fields;
    // The fields follow each other without a gap from byte 0 to 511, so every byte of the
    // structure belongs to exactly one.
    CFieldBuilder list(boot, fields);
    list.Add(0, 3, "JumpInstruction", Fs::RawText(boot, 0, 3));
    list.Add(3, 8, "OemID", Fs::Latin1Text(boot, 3, 8));
    list.Number(11, 2, "BytesPerSector");
    list.Hex(13, 1, "SectorsPerCluster");
    list.Number(14, 2, "ReservedSectors");
    list.Add(16, 5, "Unused1", Fs::RawText(boot, 16, 5));
    list.Hex(21, 1, "MediaDescriptor");
    list.Add(22, 2, "Unused2", Fs::RawText(boot, 22, 2));
    list.Number(24, 2, "SectorsPerTrack");
    list.Number(26, 2, "NumberOfHeads");
    list.Number(28, 4, "HiddenSectors");
    list.Add(32, 8, "Unused3", Fs::RawText(boot, 32, 8));
    list.Number(40, 8, "TotalSectors", backupLink);
    list.Number(48, 8, "MftClusterNumber", ClusterSector(boot, volumeFirst, Le<std::uint64_t>(boot, 48), driveBytes));
    list.Number(56, 8, "MftMirrClusterNumber",
                ClusterSector(boot, volumeFirst, Le<std::uint64_t>(boot, 56), driveBytes));
    list.Add(64, 1, "ClustersPerFileRecordSegment", RecordSize(boot, 64));
    list.Add(65, 3, "Reserved1", Fs::RawText(boot, 65, 3));
    list.Add(68, 1, "ClustersPerIndexBuffer", RecordSize(boot, 68));
    list.Add(69, 3, "Reserved2", Fs::RawText(boot, 69, 3));
    list.Hex(72, 8, "VolumeSerialNumber");
    list.Hex(80, 4, "Checksum");
    list.Add(84, 426, "BootstrapCode", Fs::RawText(boot, 84, 426));
    list.Hex(510, 2, "EndOfSectorMarker");
    return fields;
}

bool Recognise(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    // The position does not matter here, so a backup or a leftover boot sector is recognised too;
    // Decode tells them apart.
    return IsNtfsBoot(bytes);
}

std::optional<CDecoded> Decode(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    auto bytes = reader.Sector(sector);
    if (!bytes || !IsNtfsBoot(*bytes))
        return std::nullopt;
    bytes->resize(std::min(bytes->size(), kBootBytes));
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    // The first test keeps a volume of a single sector from being its own backup.
    const bool backup = volume.firstSector != sector && sector == volume.firstSector + volume.sectorCount - 1;
    CVolumeFact here = volume;
    // A boot sector that is neither first nor last in its volume is treated as the start of one of
    // unknown size. The count of 0 makes BackupSector fall back on TotalSectors.
    if (!backup && here.firstSector != sector)
        here = CVolumeFact{sector, 0, {}};
    // Worked out before the bytes are moved away below.
    const std::uint64_t backupLink = backup ? volume.firstSector : BackupSector(here, *bytes, facts.sectorSize);
    CDecoded decoded;
    decoded.id = "ntfs-boot";
    decoded.title = Fs::Text(backup ? kTextNtfsBootBackup : kTextNtfsBoot);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    // Cluster links count from the volume's first sector, also when the backup is the sector on
    // show.
    decoded.fields = BootFields(decoded.bytes, here.firstSector, backupLink, facts.sectorSize);
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

void Check(CStructureReader& reader, std::vector<CFinding>& findings)
{
    const CDriveFacts& facts = reader.Facts();
    for (const CVolumeFact& volume : facts.volumes) {
        if (!Fs::MayHold(volume, {"ntfs"}))
            continue;
        auto primary = reader.Sector(volume.firstSector);
        if (!primary)
            continue;
        const bool primaryValid = IsNtfsBoot(*primary);
        // A volume whose boot sector is gone has no file system for the drive map: its last
        // sector, where NTFS keeps the backup, tells.
        const bool backupSaysNtfs = !primaryValid && volume.fileSystem.empty() && volume.sectorCount > 1 && [&] {
            // Read only when the conditions before it hold, so other volumes cost no extra access.
            const auto last = reader.Sector(volume.firstSector + volume.sectorCount - 1);
            return last && IsNtfsBoot(*last);
        }();
        // A damaged primary is compared only if the drive map or the backup says NTFS; otherwise a
        // volume of another kind would be reported.
        if (!primaryValid && !Fs::IsFileSystem(volume, "ntfs") && !backupSaysNtfs)
            continue;
        const std::uint64_t backupSector = BackupSector(volume, *primary, facts.sectorSize);
        if (backupSector == volume.firstSector)
            continue;
        auto backup = reader.Sector(backupSector);
        if (!backup)
            continue;  // the reader keeps the failure
        // Both copies are cut to the same length, so bytes after the structure cannot count as a
        // difference.
        const std::size_t size = std::min(kBootBytes, primary->size());
        const Bytes a = Bytes(*primary).first(size);
        const Bytes b = Bytes(*backup).first(size);
        const Fs::CCopies copies{volume.firstSector, a, primaryValid, backupSector, b, IsNtfsBoot(b)};
        const auto fields = BootFields(a, volume.firstSector, backupSector, facts.sectorSize);
        if (auto finding = Fs::CompareCopies("ntfs-boot", copies, fields, kBootTexts))
            findings.push_back(std::move(*finding));
    }
}

} // namespace

const CModule kNtfsBootModule{"ntfs-boot", Recognise, Decode, Check};

} // namespace Structure
