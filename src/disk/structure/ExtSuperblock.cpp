/*
 * Finds and decodes ext2/3/4 superblocks and group descriptors, and compares the primary
 * superblock with its first backup. ParseLayout is the gate for nearly all of it: it accepts or
 * refuses a superblock and yields the block size, group size and descriptor size from which the
 * other places are computed. Positions are kept as byte offsets from the volume's start and turned
 * into drive sectors only at the end, since a 1024-byte block may be larger or smaller than a
 * sector. A table of field specs drives both the display, through AddFields, and the comparison,
 * through StableBytes.
 */
#include "disk/structure/ExtSuperblock.h"

#include "disk/structure/FsFields.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>

namespace Structure {
namespace {

using Fs::Bytes;

constexpr std::uint64_t kPrimaryOffset = 1024; // bytes from the volume's first byte
constexpr std::uint32_t kSuperblockBytes = 1024;
constexpr std::uint16_t kMagic = 0xEF53;
constexpr std::uint32_t kIncompat64Bit = 0x80;
// With this feature the superblock itself lists the groups that hold backups, so group 1 need not
// be one of them.
constexpr std::uint32_t kCompatSparseSuper2 = 0x200;
constexpr std::uint64_t kSmallestGroupBytes = std::uint64_t{8} << 20; // 8192 blocks of 1024 bytes
constexpr std::uint64_t kLargestDescriptorBytes = 64;
constexpr std::uint64_t kLargestFirstBlockBytes = 65536;               // where the table may begin
constexpr Fs::CCopyTexts kSuperblockTexts{kTextSuperblockDiffers, kTextSuperblockInvalid,
                                          kTextSuperblockBackupInvalid, kTextSuperblockBothInvalid};

// Selects how AddFields renders a field; a new kind needs a case in its switch, which has no
// default.
enum class Kind { Number, Hex, Time, Uuid, Text, Raw };
struct CFieldSpec
{
    // Counted from the superblock's first byte, not from the start of the sector that holds it.
    std::uint32_t offset;
    std::uint32_t length;
    const char* name;
    Kind kind;
    bool stable;  // a field the backups keep as the primary (e2fsck compares these)
};

// The superblock, as ext4's own documentation names its fields.
constexpr CFieldSpec kSuperblock[] = {
    {0x00, 4, "s_inodes_count", Kind::Number, true},
    {0x04, 4, "s_blocks_count_lo", Kind::Number, true},
    {0x08, 4, "s_r_blocks_count_lo", Kind::Number, false},
    {0x0C, 4, "s_free_blocks_count_lo", Kind::Number, false},
    {0x10, 4, "s_free_inodes_count", Kind::Number, false},
    {0x14, 4, "s_first_data_block", Kind::Number, true},
    {0x18, 4, "s_log_block_size", Kind::Number, true},
    {0x1C, 4, "s_log_cluster_size", Kind::Number, true},
    {0x20, 4, "s_blocks_per_group", Kind::Number, true},
    {0x24, 4, "s_clusters_per_group", Kind::Number, true},
    {0x28, 4, "s_inodes_per_group", Kind::Number, true},
    {0x2C, 4, "s_mtime", Kind::Time, false},
    {0x30, 4, "s_wtime", Kind::Time, false},
    {0x34, 2, "s_mnt_count", Kind::Number, false},
    {0x36, 2, "s_max_mnt_count", Kind::Number, false},
    {0x38, 2, "s_magic", Kind::Hex, true},
    {0x3A, 2, "s_state", Kind::Hex, false},
    {0x3C, 2, "s_errors", Kind::Number, false},
    {0x3E, 2, "s_minor_rev_level", Kind::Number, false},
    {0x40, 4, "s_lastcheck", Kind::Time, false},
    {0x44, 4, "s_checkinterval", Kind::Number, false},
    {0x48, 4, "s_creator_os", Kind::Number, false},
    {0x4C, 4, "s_rev_level", Kind::Number, true},
    {0x50, 2, "s_def_resuid", Kind::Number, false},
    {0x52, 2, "s_def_resgid", Kind::Number, false},
    {0x54, 4, "s_first_ino", Kind::Number, false},
    {0x58, 2, "s_inode_size", Kind::Number, false},
    {0x5A, 2, "s_block_group_nr", Kind::Number, false},
    {0x5C, 4, "s_feature_compat", Kind::Hex, true},
    {0x60, 4, "s_feature_incompat", Kind::Hex, true},
    {0x64, 4, "s_feature_ro_compat", Kind::Hex, true},
    {0x68, 16, "s_uuid", Kind::Uuid, true},
    {0x78, 16, "s_volume_name", Kind::Text, false},
    {0x88, 64, "s_last_mounted", Kind::Text, false},
    {0xC8, 4, "s_algorithm_usage_bitmap", Kind::Hex, false},
    {0xCC, 1, "s_prealloc_blocks", Kind::Number, false},
    {0xCD, 1, "s_prealloc_dir_blocks", Kind::Number, false},
    {0xCE, 2, "s_reserved_gdt_blocks", Kind::Number, false},
    {0xD0, 16, "s_journal_uuid", Kind::Uuid, false},
    {0xE0, 4, "s_journal_inum", Kind::Number, false},
    {0xE4, 4, "s_journal_dev", Kind::Number, false},
    {0xE8, 4, "s_last_orphan", Kind::Number, false},
    {0xEC, 16, "s_hash_seed", Kind::Raw, false},
    {0xFC, 1, "s_def_hash_version", Kind::Number, false},
    {0xFD, 1, "s_jnl_backup_type", Kind::Number, false},
    {0xFE, 2, "s_desc_size", Kind::Number, false},
    {0x100, 4, "s_default_mount_opts", Kind::Hex, false},
    {0x104, 4, "s_first_meta_bg", Kind::Number, false},
    {0x108, 4, "s_mkfs_time", Kind::Time, false},
    {0x10C, 68, "s_jnl_blocks", Kind::Raw, false},
    {0x150, 4, "s_blocks_count_hi", Kind::Number, true},
    {0x154, 4, "s_r_blocks_count_hi", Kind::Number, false},
    {0x158, 4, "s_free_blocks_count_hi", Kind::Number, false},
    {0x15C, 2, "s_min_extra_isize", Kind::Number, false},
    {0x15E, 2, "s_want_extra_isize", Kind::Number, false},
    {0x160, 4, "s_flags", Kind::Hex, false},
    {0x164, 2, "s_raid_stride", Kind::Number, false},
    {0x166, 2, "s_mmp_interval", Kind::Number, false},
    {0x168, 8, "s_mmp_block", Kind::Number, false},
    {0x170, 4, "s_raid_stripe_width", Kind::Number, false},
    {0x174, 1, "s_log_groups_per_flex", Kind::Number, false},
    {0x175, 1, "s_checksum_type", Kind::Number, false},
    {0x178, 8, "s_kbytes_written", Kind::Number, false},
    {0x24C, 8, "s_backup_bgs", Kind::Raw, false},
    {0x3FC, 4, "s_checksum", Kind::Hex, false},
};

// Feature bits that the kernel may set in the primary alone (e2fsck leaves them out too).
constexpr std::uint32_t kIncompatMayDiffer = 0x0004 | 0x0040; // RECOVER, EXTENTS
constexpr std::uint32_t kRoCompatMayDiffer = 0x0002 | 0x0020; // LARGE_FILE, DIR_NLINK

// Zero means the time was never set, so it is shown as 0 and not as a date in 1970. The value is
// taken as unsigned seconds: 86400 gives 1970-01-02 00:00:00 UTC.
QString TimeText(std::uint32_t seconds)
{
    if (seconds == 0)
        return QStringLiteral("0");
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// The superblock may begin inside bytes, at base: 1024 on a drive with 4096-byte sectors, 0 on one
// with 512-byte sectors. The builder is given base for its positions, while the texts made here
// are read from a view that starts at the superblock.
void AddFields(Bytes bytes, std::uint32_t base, std::span<const CFieldSpec> specs, std::vector<CField>& fields)
{
    CFieldBuilder list(bytes, fields, base);
    // A base past the end gives an empty view, as subspan must not be called with such an offset.
    const Bytes own = base <= bytes.size() ? bytes.subspan(base) : Bytes{};
    for (const CFieldSpec& spec : specs) {
        switch (spec.kind) {
        case Kind::Number: list.Number(spec.offset, spec.length, spec.name); break;
        case Kind::Hex: list.Hex(spec.offset, spec.length, spec.name); break;
        case Kind::Time: list.Add(spec.offset, spec.length, spec.name, TimeText(Le<std::uint32_t>(own, spec.offset))); break;
        case Kind::Uuid: list.Add(spec.offset, spec.length, spec.name, Fs::UuidText(own, spec.offset)); break;
        case Kind::Text: list.Add(spec.offset, spec.length, spec.name, Fs::Latin1Text(own, spec.offset, spec.length)); break;
        case Kind::Raw: list.Add(spec.offset, spec.length, spec.name, Fs::RawText(own, spec.offset, spec.length)); break;
        }
    }
}

// What a superblock says of the volume's layout.
struct CExtLayout
{
    // From 1024 to 65536, and a power of two, once ParseLayout has accepted the superblock.
    std::uint64_t blockBytes = 0;
    // In practice 1 with 1024-byte blocks, where block 0 lies before the superblock, and 0 with
    // larger ones.
    std::uint64_t firstDataBlock = 0;
    std::uint64_t blocksPerGroup = 0;
    std::uint64_t blocks = 0;
    // Stays 32 unless the 64-bit feature is on; s_desc_size is not looked at without it.
    std::uint32_t descriptorBytes = 32;
    std::uint32_t groupNumber = 0;        // s_block_group_nr: 0 in the primary
    std::uint32_t firstBackupGroup = 1;   // 0 when there is none

    // Rounds up, so a short last group counts: 20481 blocks from first block 1, at 8192 a group,
    // make (20480 + 8191) / 8192 = 3. The comparison keeps the subtraction from wrapping, and
    // ParseLayout has refused a blocksPerGroup of zero before this is called.
    std::uint64_t Groups() const
    {
        return blocks > firstDataBlock ? (blocks - firstDataBlock + blocksPerGroup - 1) / blocksPerGroup : 0;
    }
    // Byte offset of group `group`'s superblock in the volume.
    std::uint64_t SuperblockOffset(std::uint64_t group) const
    {
        return group == 0 ? kPrimaryOffset : (group * blocksPerGroup + firstDataBlock) * blockBytes;
    }
    // The table starts in the block after the one that holds the primary: byte 2048 with 1024-byte
    // blocks and first block 1, byte 4096 with 4096-byte blocks and first block 0.
    std::uint64_t DescriptorsOffset() const { return (firstDataBlock + 1) * blockBytes; }
};

// Needs the superblock's first 512 bytes (a sector); s_backup_bgs, past them, only for the
// place of the first backup.
std::optional<CExtLayout> ParseLayout(Bytes sb)
{
    // The size is tested before the magic is read; the fields read below, apart from s_backup_bgs,
    // lie within these 512 bytes.
    if (sb.size() < 512 || Le<std::uint16_t>(sb, 0x38) != kMagic)
        return std::nullopt;
    const std::uint32_t logBlock = Le<std::uint32_t>(sb, 0x18);
    CExtLayout layout;
    // Limits blocks to 1024 << 6 = 65536 bytes and keeps a damaged value from shifting too far.
    if (logBlock > 6)
        return std::nullopt;
    layout.blockBytes = std::uint64_t{1024} << logBlock;
    layout.firstDataBlock = Le<std::uint32_t>(sb, 0x14);
    layout.blocksPerGroup = Le<std::uint32_t>(sb, 0x20);
    const std::uint32_t incompat = Le<std::uint32_t>(sb, 0x60);
    layout.blocks = Le<std::uint32_t>(sb, 0x04);
    // The high half of the block count has meaning only with the 64-bit feature, so it is ignored
    // otherwise.
    if (incompat & kIncompat64Bit) {
        layout.blocks |= std::uint64_t{Le<std::uint32_t>(sb, 0x150)} << 32;
        const std::uint32_t descriptorBytes = Le<std::uint16_t>(sb, 0xFE);
        // Only a power of two from 32 to 1024 is accepted: 64 & 63 is 0, but 96 & 95 is 64, so 96
        // is refused. A refused size falls back to 64, the usual one with this feature.
        layout.descriptorBytes = descriptorBytes >= 32 && descriptorBytes <= 1024 &&
                                         (descriptorBytes & (descriptorBytes - 1)) == 0 ? descriptorBytes : 64;
    }
    layout.groupNumber = Le<std::uint16_t>(sb, 0x5A);
    // Must come before Groups() is called below, which divides by blocksPerGroup. A group without
    // inodes is no valid layout either.
    if (layout.blocksPerGroup == 0 || Le<std::uint32_t>(sb, 0x28) == 0)
        return std::nullopt;
    // The first entry of s_backup_bgs replaces the default of group 1, and may be 0 when the
    // volume has no backup.
    if (Le<std::uint32_t>(sb, 0x5C) & kCompatSparseSuper2)
        layout.firstBackupGroup = Le<std::uint32_t>(sb, 0x24C);
    // A volume with a single group has no group 1, so the default becomes 0 here, which
    // CheckSuperblock reads as nothing to compare.
    if (layout.firstBackupGroup >= layout.Groups())
        layout.firstBackupGroup = 0;
    return layout;
}

// Where a superblock at byte `offset` of the volume lies: the drive sector it begins in and its
// offset inside it.
struct CPlace
{
    std::uint64_t sector = 0;
    std::uint32_t inner = 0;
};

// Byte 1024 is sector 2, offset 0, on a drive with 512-byte sectors, and sector 0, offset 1024,
// with 4096-byte ones.
CPlace PlaceOf(std::uint64_t volumeFirst, std::uint64_t offset, std::uint32_t sectorBytes)
{
    return CPlace{volumeFirst + offset / sectorBytes, static_cast<std::uint32_t>(offset % sectorBytes)};
}

// The superblock at byte `offset` of the volume: the sectors that hold it, from its first.
std::optional<std::vector<std::uint8_t>> ReadSuperblock(CStructureReader& reader, std::uint64_t volumeFirst,
                                                        std::uint64_t offset, CPlace* place = nullptr)
{
    const std::uint32_t sectorBytes = reader.Facts().sectorSize;
    const CPlace at = PlaceOf(volumeFirst, offset, sectorBytes);
    // Filled in before the read, so the caller learns the sector even when reading it fails;
    // CheckSuperblock needs that to name the place it tried.
    if (place)
        *place = at;
    // Rounds up to whole sectors, counting from the start of the first one: (0 + 1024 + 511) / 512
    // = 2 sectors, or (1024 + 1024 + 4095) / 4096 = 1. The result therefore always holds the full
    // superblock after at.inner.
    return reader.Sectors(at.sector, (at.inner + kSuperblockBytes + sectorBytes - 1) / sectorBytes);
}

// Gives the sector in which the block begins. Multiplying first matters when blocks are smaller
// than sectors: block 5 of 1024 bytes on 4096-byte sectors is 5120 / 4096 = sector 1 of the
// volume.
std::uint64_t DriveSector(std::uint64_t volumeFirst, std::uint64_t block, const CExtLayout& layout,
                          std::uint32_t sectorBytes)
{
    return volumeFirst + block * layout.blockBytes / sectorBytes;
}

bool IsExtName(const CVolumeFact& volume)
{
    return Fs::IsFileSystem(volume, "ext2") || Fs::IsFileSystem(volume, "ext3") || Fs::IsFileSystem(volume, "ext4");
}

// The bytes of the fields the backups keep as the primary; the rest zero.
std::vector<std::uint8_t> StableBytes(Bytes sb)
{
    // Fields are copied to their own offsets and the gaps left zero, so two results differ only
    // where a stable field differs, and the position of a difference still tells which field it
    // is.
    std::vector<std::uint8_t> stable(kSuperblockBytes, 0);
    for (const CFieldSpec& spec : kSuperblock) {
        if (spec.stable && spec.offset + spec.length <= sb.size())
            std::copy_n(sb.begin() + spec.offset, spec.length, stable.begin() + spec.offset);
    }
    // Clears the given bits in a little-endian 32-bit field, one byte at a time: for 0x44, the
    // byte at offset keeps only the bits of 0xBB and the other three stay as they are.
    const auto mask = [&](std::size_t offset, std::uint32_t bits) {
        for (int i = 0; i < 4; ++i)
            stable[offset + i] &= static_cast<std::uint8_t>(~(bits >> (8 * i)));
    };
    // Runs after the copying, which would otherwise bring the masked bits back.
    mask(0x60, kIncompatMayDiffer);
    mask(0x64, kRoCompatMayDiffer);
    return stable;
}

bool RecogniseSuperblock(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    // For the primary, byte 1024 must fall inside this sector. With 512-byte sectors, sector 1
    // fails as 1024 - 512 is not below 512, and sector 2 passes; with 4096-byte sectors it is
    // sector 0.
    const std::uint64_t relativeBytes = (sector - volume.firstSector) * facts.sectorSize;
    // The primary: the sector that holds byte 1024 of the volume.
    if (relativeBytes <= kPrimaryOffset && kPrimaryOffset - relativeBytes < bytes.size())
        return Le<std::uint16_t>(bytes, kPrimaryOffset - relativeBytes + 0x38) == kMagic;
    // A backup begins a block: its group number and layout put it where it is.
    const std::optional<CExtLayout> layout = ParseLayout(bytes);
    // The magic alone is weak evidence, so a backup must also say which group it belongs to and
    // lie where that group begins. A copy of the primary found elsewhere carries group 0 and is
    // refused.
    return layout && layout->groupNumber != 0 && layout->SuperblockOffset(layout->groupNumber) == relativeBytes;
}

std::optional<CDecoded> DecodeSuperblock(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    CVolumeFact volume = Fs::VolumeAt(facts, sector);
    std::uint64_t offset = (sector - volume.firstSector) * facts.sectorSize;
    // Any sector up to byte 1024 is tried as the primary's, since with large sectors the
    // superblock begins inside the volume's first one.
    if (offset <= kPrimaryOffset)
        offset = kPrimaryOffset;
    else if (volume.firstSector == sector)
        return std::nullopt;
    CPlace place;
    auto bytes = ReadSuperblock(reader, volume.firstSector, offset, &place);
    // Undoes that guess where it was wrong: with 512-byte sectors, sectors 0 and 1 lead to a
    // superblock in sector 2, which is not the sector asked for.
    if (!bytes || place.sector != sector)
        return std::nullopt;
    const Bytes sb = Bytes(*bytes).subspan(place.inner);
    const std::optional<CExtLayout> layout = ParseLayout(sb);
    if (!layout)
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "ext-superblock";
    decoded.title = Fs::Text(offset == kPrimaryOffset ? kTextExtSuperblock : kTextExtSuperblockBackup);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    AddFields(decoded.bytes, place.inner, kSuperblock, decoded.fields);
    // Where the descriptors begin, worked out from s_first_data_block and the block size.
    const std::uint64_t descriptorsBlock =
        offset == kPrimaryOffset ? layout->firstDataBlock + 1 : offset / layout->blockBytes + 1;
    // A backup is followed by its own copy of the descriptors, so its link goes to the block after
    // it. The backup at byte 8389632 with 1024-byte blocks is block 8193, its descriptors are in
    // block 8194, and on 512-byte sectors that is sector 16388 of the volume.
    const std::uint64_t descriptors = DriveSector(volume.firstSector, descriptorsBlock, *layout, facts.sectorSize);
    // A length of 0 marks a computed row without bytes of its own; it is placed at
    // s_first_data_block, one of the values it comes from.
    decoded.fields.push_back(CField{place.inner + 0x14, 0, "GroupDescriptors", QString::number(descriptors), descriptors});
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

// Compares the primary with one backup in each volume that may be ext. A primary that parses tells
// where its backup is; one that does not leaves only the usual places to try, and these are
// searched only on a volume named as ext.
void CheckSuperblock(CStructureReader& reader, std::vector<CFinding>& findings)
{
    const std::uint32_t sectorBytes = reader.Facts().sectorSize;
    for (const CVolumeFact& volume : reader.Facts().volumes) {
        if (!Fs::MayHold(volume, {"ext2", "ext3", "ext4"}))
            continue;
        CPlace primaryPlace;
        const auto primary = ReadSuperblock(reader, volume.firstSector, kPrimaryOffset, &primaryPlace);
        if (!primary)
            continue;
        // ReadSuperblock has read enough sectors for the full 1024 bytes after the inner offset,
        // so this view stays in range.
        const Bytes a = Bytes(*primary).subspan(primaryPlace.inner, kSuperblockBytes);
        const std::optional<CExtLayout> layout = ParseLayout(a);
        // Holds one place when the primary parses. Otherwise it holds three guesses, each at group
        // 1 of a volume with 8 * blockBytes blocks a group: byte 8193 * 1024 = 8389632, byte 16384
        // * 2048 = 33554432 and byte 32768 * 4096 = 134217728.
        std::vector<std::uint64_t> backupOffsets;
        if (layout) {
            // Without a second copy there is nothing to compare the primary with.
            if (layout->firstBackupGroup == 0)
                continue;
            backupOffsets.push_back(layout->SuperblockOffset(layout->firstBackupGroup));
        } else {
            // A sector that does not parse on a volume without an ext name is no sign of damage,
            // so it is passed over.
            if (!IsExtName(volume))
                continue;
            // The primary is gone: the first backup lies where mke2fs puts it for each block size.
            for (std::uint64_t blockBytes : {1024, 2048, 4096})
                backupOffsets.push_back((8 * blockBytes + (blockBytes == 1024 ? 1 : 0)) * blockBytes);
        }
        std::optional<std::vector<std::uint8_t>> backup;
        CPlace backupPlace;
        // The first place inside the volume that was tried, named in the finding when no backup
        // can be read.
        std::optional<std::uint64_t> firstCandidate;
        for (std::uint64_t offset : backupOffsets) {
            // A small volume ends before some of the guessed places, and reading there would land
            // outside it.
            if (offset / sectorBytes >= volume.sectorCount)
                continue;
            // The search stops at the first candidate that parses. When none does, backup and
            // backupPlace are left with the outcome of the last one tried, so the code below still
            // has to test whether it is valid.
            backup = ReadSuperblock(reader, volume.firstSector, offset, &backupPlace);
            if (!firstCandidate)
                firstCandidate = backupPlace.sector;
            if (backup && ParseLayout(Bytes(*backup).subspan(backupPlace.inner)))
                break;
        }
        // A good primary whose backup cannot be read gives no finding here. With the primary lost
        // as well, the volume is reported as having neither.
        if (!backup) {
            if (!layout && firstCandidate)
                findings.push_back(CFinding{"ext-superblock", primaryPlace.sector,
                                            Fs::Text(kTextSuperblockBothInvalid, {QString::number(*firstCandidate)}),
                                            std::nullopt});
            continue;
        }
        const Bytes b = Bytes(*backup).subspan(backupPlace.inner, kSuperblockBytes);
        const std::vector<std::uint8_t> stableA = StableBytes(a);
        const std::vector<std::uint8_t> stableB = StableBytes(b);
        std::vector<CField> fields;
        // Listed from the primary with base 0, so the field offsets match those in the two stable
        // copies, which also start at the superblock's first byte.
        AddFields(a, 0, kSuperblock, fields);
        // Valid means that ParseLayout accepts the bytes, not only that the magic is right.
        const Fs::CCopies copies{primaryPlace.sector, stableA, layout.has_value(), backupPlace.sector, stableB,
                                 ParseLayout(b).has_value()};
        if (auto finding = Fs::CompareCopies("ext-superblock", copies, fields, kSuperblockTexts))
            findings.push_back(std::move(*finding));
    }
}

bool RecogniseDescriptors(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t>)
{
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    const std::uint64_t relativeBytes = (sector - volume.firstSector) * facts.sectorSize;
    // The table begins in block 1 or 2 and holds a descriptor of at most 64 bytes for each
    // group of at least 8 MiB (1024-byte blocks): sectors past that hold none, and cost no read.
    const std::uint64_t volumeBytes = volume.sectorCount * facts.sectorSize;
    // A 1 GiB volume has at most 128 groups of 8 MiB, and one more is added for a partial group:
    // 129 * 64 = 8256 bytes, so its sectors are considered up to byte 65536 + 8256.
    const std::uint64_t tableBytes = (volumeBytes / kSmallestGroupBytes + 1) * kLargestDescriptorBytes;
    // Descriptors carry no signature, so only the volume's name and the place can speak for them.
    // Byte 2048 is the earliest start, with 1024-byte blocks and first block 1. DecodeDescriptors
    // narrows this range with the real layout.
    return IsExtName(volume) && relativeBytes >= 2048 && relativeBytes < kLargestFirstBlockBytes + tableBytes;
}

std::optional<CDecoded> DecodeDescriptors(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    const CVolumeFact volume = Fs::VolumeAt(facts, sector);
    CPlace place;
    // Descriptors do not state their own size or number, so the primary superblock is read first
    // and nothing is decoded when it does not parse.
    const auto primary = ReadSuperblock(reader, volume.firstSector, kPrimaryOffset, &place);
    if (!primary)
        return std::nullopt;
    const std::optional<CExtLayout> layout = ParseLayout(Bytes(*primary).subspan(place.inner));
    if (!layout)
        return std::nullopt;
    const std::uint64_t relativeBytes = (sector - volume.firstSector) * facts.sectorSize;
    const std::uint64_t first = layout->DescriptorsOffset();
    const std::uint64_t end = first + layout->Groups() * layout->descriptorBytes;
    // Keeps a sector only if it overlaps the table. Three descriptors of 32 bytes from byte 2048
    // end at 2144, so with 512-byte sectors only sector 4 of the volume passes.
    if (relativeBytes + facts.sectorSize <= first || relativeBytes >= end)
        return std::nullopt;
    auto bytes = reader.Sector(sector);
    if (!bytes)
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "ext-group-descriptors";
    decoded.title = Fs::Text(kTextExtGroupDescriptors);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    const Bytes all = decoded.bytes;
    // The high halves begin at byte 0x20, past the end of a 32-byte descriptor, so they may be
    // read only when this is set.
    const bool wide = layout->descriptorBytes >= 64;
    // Starts at the table or at the sector, whichever is later, since with large sectors the table
    // can begin inside one. Only descriptors that fit whole in both the sector and the table are
    // listed.
    for (std::uint64_t at = std::max(first, relativeBytes); at + layout->descriptorBytes <= std::min(end, relativeBytes + facts.sectorSize);
         at += layout->descriptorBytes) {
        // Counted from the table's start, not the sector's: in sector 5 of 512 bytes, with the
        // table at 2048, the first 32-byte descriptor is (2560 - 2048) / 32 = group 16.
        const std::uint64_t group = (at - first) / layout->descriptorBytes;
        const auto base = static_cast<std::uint32_t>(at - relativeBytes);
        const Bytes d = all.subspan(base, layout->descriptorBytes);
        const auto block = [&](std::size_t lo, std::size_t hi) {
            std::uint64_t value = Le<std::uint32_t>(d, lo);
            if (wide)
                value |= std::uint64_t{Le<std::uint32_t>(d, hi)} << 32;
            return value;
        };
        // Block 0 and blocks past the volume's end get no link, so a damaged descriptor does not
        // lead to an unrelated sector.
        const auto link = [&](std::uint64_t value) -> std::optional<std::uint64_t> {
            if (value == 0 || value >= layout->blocks)
                return std::nullopt;
            return DriveSector(volume.firstSector, value, *layout, facts.sectorSize);
        };
        CFieldBuilder list(all, decoded.fields, base, "Group[" + std::to_string(group) + "].");
        const std::uint64_t blockBitmap = block(0x00, 0x20);
        const std::uint64_t inodeBitmap = block(0x04, 0x24);
        const std::uint64_t inodeTable = block(0x08, 0x28);
        // The text shows the joined 64-bit block number although the row covers only its low four
        // bytes; the high half has a row of its own below.
        list.Add(0x00, 4, "bg_block_bitmap", QString::number(blockBitmap), link(blockBitmap));
        list.Add(0x04, 4, "bg_inode_bitmap", QString::number(inodeBitmap), link(inodeBitmap));
        list.Add(0x08, 4, "bg_inode_table", QString::number(inodeTable), link(inodeTable));
        list.Number(0x0C, 2, "bg_free_blocks_count_lo");
        list.Number(0x0E, 2, "bg_free_inodes_count_lo");
        list.Number(0x10, 2, "bg_used_dirs_count_lo");
        list.Hex(0x12, 2, "bg_flags");
        list.Number(0x14, 4, "bg_exclude_bitmap_lo");
        list.Hex(0x18, 2, "bg_block_bitmap_csum_lo");
        list.Hex(0x1A, 2, "bg_inode_bitmap_csum_lo");
        list.Number(0x1C, 2, "bg_itable_unused_lo");
        list.Hex(0x1E, 2, "bg_checksum");
        if (wide) {
            list.Number(0x20, 4, "bg_block_bitmap_hi");
            list.Number(0x24, 4, "bg_inode_bitmap_hi");
            list.Number(0x28, 4, "bg_inode_table_hi");
            list.Number(0x2C, 2, "bg_free_blocks_count_hi");
            list.Number(0x2E, 2, "bg_free_inodes_count_hi");
            list.Number(0x30, 2, "bg_used_dirs_count_hi");
            list.Number(0x32, 2, "bg_itable_unused_hi");
            list.Number(0x34, 4, "bg_exclude_bitmap_hi");
            list.Hex(0x38, 2, "bg_block_bitmap_csum_hi");
            list.Hex(0x3A, 2, "bg_inode_bitmap_csum_hi");
        }
    }
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

} // namespace

const CModule kExtSuperblockModule{"ext-superblock", RecogniseSuperblock, DecodeSuperblock, CheckSuperblock};
// No check is registered: the descriptors are only shown, not compared with their backups.
const CModule kExtGroupDescriptorsModule{"ext-group-descriptors", RecogniseDescriptors, DecodeDescriptors, nullptr};

} // namespace Structure
