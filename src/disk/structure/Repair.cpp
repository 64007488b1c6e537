/*
 * Turns findings into a plan of sector writes that restore a damaged structure from its other
 * copy; nothing is written to the drive here. PlanRepair picks the findings of one kind and passes
 * them to the planner for GPT, NTFS or FAT32. Each planner reads the good copy again, tests that
 * it is valid and belongs where it was found, and only then lets AddWrites compare and add
 * sectors. A finding without a usable copy is left alone and the others go on, whereas a copy that
 * fails its tests refuses the plan as a whole.
 */
#include "disk/structure/Repair.h"

#include "base/Resources.h"
#include "disk/structure/Fields.h"
#include "disk/structure/Gpt.h"
#include "disk/structure/Texts.h"
#include "platform/BootSector.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <variant>

namespace Structure {
namespace {

constexpr std::uint64_t kPrimaryGptLba = 1;
constexpr std::uint64_t kPrimaryEntriesLba = 2;  // where the GPT rules put the primary array
constexpr std::uint32_t kFsInfoLeadSignature = 0x41615252;
constexpr std::uint32_t kFsInfoStructSignature = 0x61417272;
// Stored little endian as 00 00 55 AA, so the sector ends with the usual boot signature.
constexpr std::uint32_t kFsInfoTrailSignature = 0xAA550000;

using Bytes = std::vector<std::uint8_t>;

QString Text(unsigned id)
{
    return CResources::String(id);
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // The CRC-32 of zlib is the one GPT uses, with 0 as its starting value.
    return static_cast<std::uint32_t>(::crc32(0L, data, static_cast<uInt>(size)));
}

template <typename T>
void PutLe(Bytes& bytes, std::size_t offset, T value)
{
    // Lowest byte first, whatever the host's byte order: 0x1234 is stored as 34 12. The caller
    // must leave sizeof(T) bytes after the offset.
    for (std::size_t n = 0; n < sizeof(T); ++n)
        bytes[offset + n] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * n));
}

// Adds the sectors of `bytes` (a whole number of the drive's sectors) that would change.
void AddWrites(CStructureReader& reader, CRepairPlan& plan, std::uint64_t first, const Bytes& bytes,
               std::uint64_t fromSector, const QString& what)
{
    const std::uint32_t size = reader.Facts().sectorSize;
    for (std::uint64_t n = 0; n * size < bytes.size(); ++n) {
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(n * size);
        Bytes sector(begin, begin + size);
        // A sector that already holds the wanted bytes is left out of the plan; one that cannot be
        // read is still written.
        const auto now = reader.Sector(first + n);
        if (now && *now == sector)
            continue;
        // `fromSector` is the start of the copy and is the same for all sectors of one call.
        plan.writes.push_back({first + n, std::move(sector), fromSector, what});
    }
}

// ---- GPT

struct CGptTable
{
    std::uint64_t lba = 0;
    Bytes header;                 // its sector
    CGptHeader parsed;
    // Speaks for the header alone: it can be true while the array is unreadable or fails its CRC.
    bool headerValid = false;
    QString problem;              // why the header or its array is not valid; empty when both are
    Bytes entrySectors;           // the array's whole sectors, when read
    bool entriesValid = false;
};

// Fills the table step by step and returns at the first failure, with the reason in `problem` and
// the later members at their defaults.
CGptTable ReadTable(CStructureReader& reader, std::uint64_t lba)
{
    CGptTable table;
    table.lba = lba;
    const std::uint32_t size = reader.Facts().sectorSize;
    const auto header = reader.Sector(lba);
    if (!header) {
        table.problem = Text(kTextRepairCopyUnreadable).arg(lba);
        return table;
    }
    table.header = *header;
    table.parsed = ParseGptHeader(table.header);
    table.problem = GptHeaderProblem(table.parsed, lba, size);
    if (!table.problem.isEmpty())
        return table;
    // Set before the array is read, because PlanGpt still needs the array's place from a sound
    // header whose array is damaged.
    table.headerValid = true;
    const std::uint64_t count = GptEntrySectors(table.parsed, size);
    const auto entries = reader.Sectors(table.parsed.entryLba, count);
    if (!entries) {
        table.problem = Text(kTextRepairCopyUnreadable).arg(table.parsed.entryLba);
        return table;
    }
    table.entrySectors = *entries;
    // The CRC covers the entries only, not the padding of the last sector: 100 entries of 128
    // bytes are 12800 bytes, though with 4096-byte sectors 16384 are read.
    const std::size_t arrayBytes = std::size_t{table.parsed.entryCount} * table.parsed.entrySize;
    const std::uint32_t crc = Crc32(table.entrySectors.data(), arrayBytes);
    table.entriesValid = crc == table.parsed.entriesCrc;
    if (!table.entriesValid)
        table.problem = CResources::String(kTextEntriesCrc).arg(HexValue(table.parsed.entriesCrc, 8), HexValue(crc, 8));
    return table;
}

// The header of `good` moved to `lba`, pointing at `alternate` and at its array in `entryLba`,
// its CRC computed again.
Bytes MovedHeader(const CGptTable& good, std::uint64_t lba, std::uint64_t alternate, std::uint64_t entryLba)
{
    // Starting from the good header keeps all that both copies share, such as the disk's GUID and
    // the usable range. Only the fields that depend on the place are changed.
    Bytes header = good.header;
    PutLe<std::uint64_t>(header, 0x18, lba);
    PutLe<std::uint64_t>(header, 0x20, alternate);
    PutLe<std::uint64_t>(header, 0x48, entryLba);
    const std::size_t arrayBytes = std::size_t{good.parsed.entryCount} * good.parsed.entrySize;
    PutLe<std::uint32_t>(header, 0x58, Crc32(good.entrySectors.data(), arrayBytes));
    // The header's CRC is defined with its own field set to 0, and it covers the other changes, so
    // these two steps must come last and in this order.
    PutLe<std::uint32_t>(header, 0x10, 0);
    PutLe<std::uint32_t>(header, 0x10, Crc32(header.data(), good.parsed.headerSize));
    return header;
}

// Sorts the findings by the copy they are about, then rebuilds that copy's header and array
// together from the other one. Both are planned even if only one was reported; AddWrites drops the
// sectors that are already right.
void PlanGpt(CStructureReader& reader, const std::vector<CFinding>& findings, CRepairPlan& plan)
{
    const CDriveFacts& facts = reader.Facts();
    const std::uint32_t size = facts.sectorSize;
    const CGptTable primary = ReadTable(reader, kPrimaryGptLba);
    // Where the decoder looks for the backup: where a valid primary says, else the last sector.
    const std::uint64_t backupAt = primary.headerValid ? primary.parsed.alternateLba : facts.sectorCount - 1;
    // A place outside the disk gives an empty table, whose `problem` is empty too. That is why
    // `entriesValid` has to be tested as well before a copy counts as good.
    const CGptTable backup = backupAt < facts.sectorCount ? ReadTable(reader, backupAt) : CGptTable{};

    // Which copy each finding is about: the one whose header or array begins at its sector.
    bool mendPrimary = false;
    bool mendBackup = false;
    for (const CFinding& finding : findings) {
        // The array's place is compared only when the header is valid; otherwise its entryLba
        // means nothing.
        const bool aboutPrimary =
            finding.sector == kPrimaryGptLba || (primary.headerValid && finding.sector == primary.parsed.entryLba);
        const bool aboutBackup =
            !aboutPrimary && (finding.sector == backupAt || (backup.headerValid && finding.sector == backup.parsed.entryLba));
        // Not a reason to refuse: the finding is listed as left alone and the others are still
        // planned.
        if (!finding.goodCopy || (!aboutPrimary && !aboutBackup)) {
            plan.leftAlone.push_back(Text(kTextRepairNoCopy).arg(finding.text));
            continue;
        }
        // Each copy is mended from the opposite one, which must have a valid header and a matching
        // array.
        const CGptTable& good = aboutPrimary ? backup : primary;
        if (!good.problem.isEmpty() || !good.entriesValid) {
            plan.refused = Text(kTextRepairCopyInvalid).arg(good.lba).arg(good.problem);
            return;
        }
        (aboutPrimary ? mendPrimary : mendBackup) = true;
        plan.repaired.push_back(finding);
    }

    const auto arraySectors = [&](const CGptTable& table) { return GptEntrySectors(table.parsed, size); };
    if (mendPrimary) {
        const std::uint64_t count = arraySectors(backup);
        // A primary header that holds keeps its array where it is; else the array follows it.
        const std::uint64_t at = primary.headerValid ? primary.parsed.entryLba : kPrimaryEntriesLba;
        // The array has to fit between the header and the first usable sector, or it would
        // overwrite a partition. At 2 with 32 sectors it ends before 34, which fits when 34 is the
        // first usable one; from 3 it would not.
        if (at <= kPrimaryGptLba || at + count > backup.parsed.firstUsableLba) {
            plan.refused = Text(kTextRepairNoRoom).arg(at).arg(at + count - 1).arg(backup.parsed.firstUsableLba);
            return;
        }
        // The sectors are added in ascending order, the header before its array.
        AddWrites(reader, plan, kPrimaryGptLba, MovedHeader(backup, kPrimaryGptLba, backup.lba, at), backup.lba,
                  Text(kTextRepairGptHeader).arg(backup.lba));
        AddWrites(reader, plan, at, backup.entrySectors, backup.parsed.entryLba,
                  Text(kTextRepairGptEntries).arg(backup.parsed.entryLba));
    }
    if (mendBackup) {
        const std::uint64_t count = arraySectors(primary);
        const std::uint64_t lba = primary.parsed.alternateLba;
        // A backup header that holds keeps its array where it is; else the array ends before it.
        const std::uint64_t at = backup.headerValid ? backup.parsed.entryLba : (lba > count ? lba - count : 0);
        // Here the array must lie after the last usable sector and end before the header. With the
        // header at 9999 and 32 sectors it begins at 9967 and just fits. The 0 chosen when there
        // is no room fails the first test.
        if (at <= primary.parsed.lastUsableLba || at + count > lba) {
            plan.refused = Text(kTextRepairNoRoom).arg(at).arg(at + count - 1).arg(primary.parsed.lastUsableLba);
            return;
        }
        // In ascending order again, which at this end of the disk puts the array before the
        // header.
        AddWrites(reader, plan, at, primary.entrySectors, primary.parsed.entryLba,
                  Text(kTextRepairGptBackupEntries).arg(primary.parsed.entryLba));
        AddWrites(reader, plan, lba, MovedHeader(primary, lba, kPrimaryGptLba, at), kPrimaryGptLba,
                  Text(kTextRepairGptBackupHeader).arg(kPrimaryGptLba));
    }
}

// ---- Boot sectors mended from their backup

// The good copy of a boot-sector finding that damages the primary, after the checks common to
// the file systems; nothing (with the plan refused or the finding left alone) otherwise.
std::optional<Bytes> BackupOf(CStructureReader& reader, const CFinding& finding, CRepairPlan& plan)
{
    // An empty result has two meanings for the callers: with `refused` set they stop, otherwise
    // they go on to the next finding.
    if (!finding.goodCopy) {
        plan.leftAlone.push_back(Text(kTextRepairNoCopy).arg(finding.text));
        return std::nullopt;
    }
    // The backup lies after the primary, so a good copy at or before the finding means that the
    // backup is the damaged one. These planners mend only the primary.
    if (*finding.goodCopy <= finding.sector) {
        plan.leftAlone.push_back(Text(kTextRepairOnlyPrimary).arg(finding.text));
        return std::nullopt;
    }
    auto bytes = reader.Sector(*finding.goodCopy);
    if (!bytes) {
        plan.refused = Text(kTextRepairCopyUnreadable).arg(*finding.goodCopy);
        return std::nullopt;
    }
    return bytes;
}

void PlanNtfs(CStructureReader& reader, const std::vector<CFinding>& findings, CRepairPlan& plan)
{
    const std::uint32_t size = reader.Facts().sectorSize;
    for (const CFinding& finding : findings) {
        const std::optional<Bytes> backup = BackupOf(reader, finding, plan);
        if (!backup) {
            if (!plan.refused.isEmpty())
                return;
            continue;
        }
        const std::uint64_t copy = *finding.goodCopy;
        // Tested on the bytes just read, not taken from the finding.
        if (!std::holds_alternative<BootSector::CClusterLayout>(BootSector::ParseNtfs(*backup))) {
            plan.refused = Text(kTextRepairCopyInvalid).arg(copy).arg(Text(kTextRepairNotNtfs));
            return;
        }
        // The backup describes a volume that ends before it: TotalSectors leaves it out.
        const std::uint64_t bytesPerSector = Le<std::uint16_t>(*backup, 11);
        const std::uint64_t total = Le<std::uint64_t>(*backup, 40);
        // With equal sector sizes, a primary at 2048 and its copy at 3047 are 999 sectors apart. A
        // TotalSectors up to 999 is accepted, while 1000 would put the backup inside the volume it
        // describes.
        if (total > (copy - finding.sector) * size / bytesPerSector) {
            plan.refused = Text(kTextRepairCopyInvalid)
                               .arg(copy)
                               .arg(Text(kTextRepairWrongPlace).arg(finding.sector + total * bytesPerSector / size));
            return;
        }
        // Recorded only after every test has passed.
        plan.repaired.push_back(finding);
        AddWrites(reader, plan, finding.sector, *backup, copy, Text(kTextRepairNtfsBoot).arg(copy));
    }
}

bool FsInfoValid(const Bytes& bytes)
{
    // The size goes first because the last signature ends at byte 511. The free-cluster values in
    // between are not judged.
    return bytes.size() >= 512 && Le<std::uint32_t>(bytes, 0) == kFsInfoLeadSignature &&
           Le<std::uint32_t>(bytes, 484) == kFsInfoStructSignature && Le<std::uint32_t>(bytes, 508) == kFsInfoTrailSignature;
}

void PlanFat32(CStructureReader& reader, const std::vector<CFinding>& findings, CRepairPlan& plan)
{
    const std::uint32_t size = reader.Facts().sectorSize;
    for (const CFinding& finding : findings) {
        const std::optional<Bytes> first = BackupOf(reader, finding, plan);
        if (!first) {
            if (!plan.refused.isEmpty())
                return;
            continue;
        }
        const std::uint64_t copy = *finding.goodCopy;
        const bool fat = std::holds_alternative<BootSector::CClusterLayout>(BootSector::ParseFat(*first));
        // A 16-bit FAT size (offset 22) of 0 marks FAT32; FAT12 and FAT16 have their size there.
        if (!fat || Le<std::uint16_t>(*first, 22) != 0) {
            plan.refused = Text(kTextRepairCopyInvalid).arg(copy).arg(Text(kTextRepairNotFat32));
            return;
        }
        // The backup names its own place (BPB_BkBootSec, in the volume's sectors).
        const std::uint32_t bytesPerSector = Le<std::uint16_t>(*first, 11);
        // Drive sectors per volume sector: 4096 / 512 = 8. The minimum of 1 covers a drive whose
        // sectors are larger than the volume's, where the division gives 0.
        const std::uint64_t volumeToDrive = std::max<std::uint32_t>(1, bytesPerSector / size);
        const std::uint16_t backupAt = Le<std::uint16_t>(*first, 50);
        // For a volume at 2048 with equal sector sizes, a value of 6 means the copy must be at
        // 2054. Anywhere else the copy does not match this volume's layout.
        if (finding.sector + std::uint64_t{backupAt} * volumeToDrive != copy) {
            plan.refused = Text(kTextRepairCopyInvalid)
                               .arg(copy)
                               .arg(Text(kTextRepairWrongPlace).arg(finding.sector + std::uint64_t{backupAt} * volumeToDrive));
            return;
        }
        // BackupOf read a single drive sector, but the volume's boot sector can span several, and
        // all of them are restored.
        const auto whole = reader.Sectors(copy, volumeToDrive);
        if (!whole) {
            plan.refused = Text(kTextRepairCopyUnreadable).arg(copy);
            return;
        }
        plan.repaired.push_back(finding);
        AddWrites(reader, plan, finding.sector, *whole, copy, Text(kTextRepairFatBoot).arg(copy));
        // Its FSInfo sector, where the backup boot sector's BPB_FSInfo puts it in both areas.
        const std::uint16_t fsInfo = Le<std::uint16_t>(*first, 48);
        // An FSInfo number of 0, or one not before the backup, is not followed; the boot sector's
        // repair stands without it.
        if (fsInfo == 0 || fsInfo >= backupAt)
            continue;
        // With FSInfo in sector 1 and the backup at 6, a volume at 2048 has them at 2049 and 2055
        // when the sector sizes are equal.
        const std::uint64_t fsInfoAt = finding.sector + std::uint64_t{fsInfo} * volumeToDrive;
        const std::uint64_t fsInfoCopy = copy + std::uint64_t{fsInfo} * volumeToDrive;
        const auto own = reader.Sector(fsInfoAt);
        const auto good = reader.Sector(fsInfoCopy);
        // Replaced only if its signatures are broken and the copy's are intact. A failed read here
        // skips this extra step and does not refuse the plan.
        if (own && good && !FsInfoValid(*own) && FsInfoValid(*good))
            AddWrites(reader, plan, fsInfoAt, *good, fsInfoCopy, Text(kTextRepairFatFsInfo).arg(fsInfoCopy));
    }
}

}  // namespace

bool IsRepairKind(const std::string& kind)
{
    return std::any_of(std::begin(kRepairKinds), std::end(kRepairKinds), [&](const char* k) { return kind == k; });
}

std::optional<std::string> RepairKindOf(const CFinding& finding)
{
    // Both GPT structures belong to one kind, since PlanGpt mends header and array together.
    if (finding.structure == "gpt-header" || finding.structure == "gpt-entries")
        return "gpt";
    if (finding.structure == "ntfs-boot")
        return "ntfs-boot";
    // The finding does not tell the FAT variants apart; PlanFat32 refuses a copy that is not
    // FAT32.
    if (finding.structure == "fat-boot")
        return "fat32-boot";
    return std::nullopt;
}

CRepairPlan PlanRepair(CStructureReader& reader, const std::vector<CFinding>& findings, const std::string& kind)
{
    std::vector<CFinding> ofKind;
    for (const CFinding& finding : findings) {
        // An empty result equals no string, so findings without a repair kind, such as those of
        // the MBR, drop out here.
        if (RepairKindOf(finding) == kind)
            ofKind.push_back(finding);
    }
    CRepairPlan plan;
    // An unknown kind ends here as well, because no finding maps to it; the plan is then empty but
    // not refused.
    if (ofKind.empty())
        return plan;
    if (kind == "gpt")
        PlanGpt(reader, ofKind, plan);
    else if (kind == "ntfs-boot")
        PlanNtfs(reader, ofKind, plan);
    else if (kind == "fat32-boot")
        PlanFat32(reader, ofKind, plan);
    // A refusal can come after earlier findings have added sectors. Dropping them all keeps a
    // half-finished repair from being carried out.
    if (!plan.refused.isEmpty())
        plan.writes.clear();
    return plan;
}

}  // namespace Structure
