/*
 * Turns MBR and EBR sectors into named fields and checks the partitions they describe. MbrEntries
 * parses the four raw entries for the decoders, the checks and the chain walk, while AddTable
 * lists the same 64 bytes as fields. EbrChain follows the links from one EBR to the next, and
 * CheckMbr uses it to gather the logical partitions. DecodeEbr also needs the reader's table map,
 * because an EBR does not say which extended partition it belongs to. The two module constants at
 * the end hand these functions to the rest of the program.
 */
#include "disk/structure/Mbr.h"

#include "base/Resources.h"
#include "disk/structure/Fields.h"
#include "disk/structure/Partitions.h"
#include "disk/structure/Texts.h"

#include <algorithm>
#include <set>

namespace Structure {
namespace {

constexpr std::uint32_t kTableOffset = 0x1BE;
constexpr std::uint32_t kEntrySize = 16;
constexpr std::uint8_t kProtectiveType = 0xEE;

// "cylinder/head/sector" of the 3-byte CHS address the BIOS used.
QString ChsText(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    const unsigned head = bytes[offset];
    // The second byte is shared: its low six bits are the sector, its top two are bits 8 and 9 of
    // the cylinder. FE FF FF thus reads as cylinder 1023, head 254, sector 63.
    const unsigned sector = bytes[offset + 1] & 0x3F;
    const unsigned cylinder = ((bytes[offset + 1] & 0xC0u) << 2) | bytes[offset + 2];
    return QStringLiteral("%1/%2/%3").arg(cylinder).arg(head).arg(sector);
}

QString TypeText(std::uint8_t type)
{
    const std::string name = MbrTypeName(type);
    QString text = HexValue(type, 2);
    // A type without a known name is shown as its hex value alone.
    if (!name.empty())
        text += ' ' + QString::fromStdString(name);
    return text;
}

// The table of an MBR or EBR. `relativeTo[n]` is the sector entry n's StartingLBA counts from
// (0 for an MBR), nothing when the entry points at no sector of its own.
void AddTable(CDecoded& decoded, std::uint64_t sectorCount, const std::uint64_t relativeTo[4])
{
    // The entries begin at 0x1BE, 0x1CE, 0x1DE and 0x1EE, so the last ends at 0x1FE (510), where
    // the signature starts. Field names count them from 1.
    for (std::uint32_t n = 0; n < 4; ++n) {
        CFieldBuilder entry(decoded.bytes, decoded.fields, kTableOffset + n * kEntrySize,
                            "Partition[" + std::to_string(n + 1) + "].");
        // With this view of one entry the offsets below count from the entry, not from the sector.
        const auto e = std::span<const std::uint8_t>(decoded.bytes).subspan(kTableOffset + n * kEntrySize, kEntrySize);
        const std::uint8_t indicator = e[0];
        entry.Add(0, 1, "BootIndicator",
                  HexValue(indicator, 2) + (indicator == 0x80 ? ' ' + CResources::String(kTextActive) : QString()));
        entry.Add(1, 3, "StartingCHS", ChsText(e, 1));
        entry.Add(4, 1, "PartitionType", TypeText(e[4]));
        entry.Add(5, 3, "EndingCHS", ChsText(e, 5));
        const std::uint64_t start = Le<std::uint32_t>(e, 8);
        std::optional<std::uint64_t> link;
        // An unused entry, or one whose start lies at or past the end of the disk, gets no link;
        // its number is still listed.
        if (e[4] != 0 && relativeTo[n] + start < sectorCount)
            link = relativeTo[n] + start;
        entry.Number(8, 4, "StartingLBA", link);
        entry.Number(12, 4, "SizeInLBA");
    }
    CFieldBuilder(decoded.bytes, decoded.fields).Hex(510, 2, "BootSignature");
}

QString SignatureFound(std::span<const std::uint8_t> sector)
{
    return HexBytes(sector, 510, 2);
}

bool RecogniseMbr(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    // Only sector 0 of a whole disk qualifies. The boot signature is not asked for, so a damaged
    // MBR can still be opened and its missing signature reported by DecodeMbr.
    if (sector != 0 || !facts.wholeDisk || bytes.size() < 512)
        return false;
    // A whole-disk file system begins at sector 0: its own module shows it.
    return std::none_of(facts.volumes.begin(), facts.volumes.end(),
                        [](const CVolumeFact& volume) { return volume.firstSector == 0; });
}

std::optional<CDecoded> DecodeMbr(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    // The table and the signature reach up to byte 511, so a shorter sector cannot be decoded.
    if (!bytes || bytes->size() < 512)
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "mbr";
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    // Parsed from the decoded copy, since the sector's bytes have just been moved there.
    const auto entries = MbrEntries(decoded.bytes);
    // One entry of type 0xEE in any of the four places is enough; it changes the title and nothing
    // else.
    const bool protective = std::any_of(entries.begin(), entries.end(),
                                        [](const CMbrEntry& entry) { return entry.type == kProtectiveType; });
    decoded.title = CResources::String(protective ? kTextProtectiveMbr : kTextMbr);
    CFieldBuilder top(decoded.bytes, decoded.fields);
    // Only the first 8 of the 440 bytes are shown; the ellipsis stands for the rest.
    top.Add(0, 440, "BootstrapCode", HexBytes(decoded.bytes, 0, 8) + QStringLiteral("…"));
    top.Hex(440, 4, "DiskSignature");
    top.Hex(444, 2, "Reserved");
    // In an MBR each StartingLBA is already a sector of the disk.
    const std::uint64_t relativeTo[4] = {0, 0, 0, 0};
    AddTable(decoded, reader.Facts().sectorCount, relativeTo);
    // A missing signature does not stop the decoding: the fields are shown and the finding goes
    // with them.
    if (!HasBootSignature(decoded.bytes))
        decoded.findings.push_back(
            {"mbr", sector, CResources::String(kTextMbrSignature).arg(SignatureFound(decoded.bytes)), std::nullopt});
    return decoded;
}

// The first sector of the extended partition whose chain holds the EBR at `sector`.
std::optional<std::uint64_t> ContainerOf(CStructureReader& reader, std::uint64_t sector)
{
    // Relies on the order MapTables gives: the EBRs of a chain follow each other, the container's
    // first sector leading. With mbr 0, ebr 2048, ebr 6144, asking for 6144 returns 2048. A table
    // of another kind ends the run.
    std::optional<std::uint64_t> container;
    for (const CTablePlace& place : reader.Tables()) {
        if (place.id == "ebr" && !container)
            container = place.firstSector;
        if (place.id == "ebr" && place.firstSector == sector)
            return container;
        if (place.id != "ebr")
            container.reset();
    }
    return std::nullopt;
}

bool RecogniseEbr(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    // An EBR has the same layout and signature as an MBR, so its bytes cannot identify it. Only a
    // sector the table map lists as an EBR counts, and without a map none does.
    if (!facts.tables || bytes.size() < 512)
        return false;
    return std::any_of(facts.tables->begin(), facts.tables->end(), [&](const CTablePlace& place) {
        return place.id == "ebr" && place.firstSector == sector;
    });
}

std::optional<CDecoded> DecodeEbr(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    const auto container = ContainerOf(reader, sector);
    // Without the container the link to the next EBR could not be worked out, so a sector outside
    // the map is not decoded.
    if (!bytes || bytes->size() < 512 || !container)
        return std::nullopt;
    CDecoded decoded;
    decoded.id = "ebr";
    decoded.title = CResources::String(kTextEbr);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    // The first entry counts from this EBR, the second (the next EBR) from the extended
    // partition's first sector.
    const std::uint64_t relativeTo[4] = {sector, *container, 0, 0};
    // For an EBR at 6144 in a container at 2048, a first entry starting at 63 links to 6207, and a
    // second starting at 8192 links to 10240.
    AddTable(decoded, reader.Facts().sectorCount, relativeTo);
    if (!HasBootSignature(decoded.bytes))
        decoded.findings.push_back(
            {"ebr", sector, CResources::String(kTextEbrSignature).arg(SignatureFound(decoded.bytes)), std::nullopt});
    return decoded;
}

// Whether the table in `sector` looks like a partition table whose signature was lost: every
// boot indicator 0x00 or 0x80, and at least one entry that describes a partition on the disk.
bool LooksLikeTable(std::span<const std::uint8_t> sector, std::uint64_t sectorCount)
{
    // Stays false when all four entries are unused, so a sector of zeros is not taken for a table
    // that lost its signature.
    bool any = false;
    for (std::uint32_t n = 0; n < 4; ++n) {
        const std::uint8_t indicator = sector[kTableOffset + n * kEntrySize];
        if (indicator != 0x00 && indicator != 0x80)
            return false;
    }
    for (const CMbrEntry& entry : MbrEntries(sector)) {
        if (entry.type == 0)
            continue;
        // One used entry that makes no sense rejects the whole table. The sum is taken in 64 bits
        // because two 32-bit values can wrap: 0xFFFFFFFF + 2 would come out as 1.
        if (entry.startingLba == 0 || entry.sizeInLba == 0 ||
            std::uint64_t{entry.startingLba} + entry.sizeInLba > sectorCount)
            return false;
        any = true;
    }
    return any;
}

// Checks the whole disk's table and, through it, the EBR chains. Decoding reports only on the
// sector in hand; this also compares the partitions with each other and with the disk's size.
void CheckMbr(CStructureReader& reader, std::vector<CFinding>& findings)
{
    const CDriveFacts& facts = reader.Facts();
    if (!facts.wholeDisk)
        return;
    const auto sector0 = reader.Sector(0);
    if (!sector0 || sector0->size() < 512)
        return;
    // Without the signature the entries are not checked any further. The loss is reported only if
    // the bytes still look like a table, so a blank disk gives no finding.
    if (!HasBootSignature(*sector0)) {
        if (LooksLikeTable(*sector0, facts.sectorCount))
            findings.push_back(
                {"mbr", 0, CResources::String(kTextMbrSignature).arg(SignatureFound(*sector0)), std::nullopt});
        return;
    }
    const auto entries = MbrEntries(*sector0);
    if (std::any_of(entries.begin(), entries.end(), [](const CMbrEntry& e) { return e.type == kProtectiveType; }))
        return; // the GPT's partitions are checked with the GPT

    // Kept apart because logical partitions lie inside the extended one, which is itself among the
    // primaries; in a single list each would be reported as an overlap.
    std::vector<CPartitionSpan> primaries;
    std::vector<CPartitionSpan> logicals;
    for (std::uint32_t n = 0; n < 4; ++n) {
        const CMbrEntry& entry = entries[n];
        if (entry.type == 0 || entry.sizeInLba == 0)
            continue;
        primaries.push_back({n + 1, entry.startingLba, entry.sizeInLba, 0});
        if (!IsExtendedType(entry.type))
            continue;
        std::uint32_t number = 5;
        // The chain includes the EBR at which it broke off, so the loop below can report one whose
        // signature is missing.
        const auto chain = EbrChain(reader, entry.startingLba, entry.sizeInLba);
        for (const std::uint64_t ebr : chain) {
            const auto bytes = reader.Sector(ebr);
            if (!bytes)
                break;
            // This test also vouches for at least 512 bytes, without which MbrEntries would return
            // nothing to index.
            if (!HasBootSignature(*bytes)) {
                findings.push_back(
                    {"ebr", ebr, CResources::String(kTextEbrSignature).arg(SignatureFound(*bytes)), std::nullopt});
                break;
            }
            // The first entry is the logical partition and counts from its own EBR: 63 in the EBR
            // at 4096 means sector 4159. An empty one is passed over and uses up no number.
            const CMbrEntry logical = MbrEntries(*bytes)[0];
            if (logical.type != 0 && logical.sizeInLba != 0)
                logicals.push_back({number++, ebr + logical.startingLba, logical.sizeInLba, ebr});
        }
    }
    CheckSpans(primaries, facts.sectorCount, "mbr", findings);
    CheckSpans(logicals, facts.sectorCount, "ebr", findings);
}

} // namespace

std::vector<CMbrEntry> MbrEntries(std::span<const std::uint8_t> sector)
{
    // Callers that index the result must first make sure of the size, directly or through
    // HasBootSignature.
    if (sector.size() < 512)
        return {};
    std::vector<CMbrEntry> entries;
    for (std::uint32_t n = 0; n < 4; ++n) {
        const std::size_t at = kTableOffset + n * kEntrySize;
        // Offsets 0, 4, 8 and 12 of the entry; the CHS addresses at 1 and 5 are left out.
        entries.push_back({sector[at], sector[at + 4], Le<std::uint32_t>(sector, at + 8), Le<std::uint32_t>(sector, at + 12)});
    }
    return entries;
}

bool HasBootSignature(std::span<const std::uint8_t> sector)
{
    // The size is tested first, which also makes this the guard for reading the table.
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

bool IsExtendedType(std::uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

std::vector<std::uint64_t> EbrChain(CStructureReader& reader, std::uint64_t containerFirst, std::uint64_t containerCount)
{
    std::vector<std::uint64_t> chain;
    std::set<std::uint64_t> seen;
    std::uint64_t ebr = containerFirst;
    // The lower bound comes first so that the unsigned subtraction cannot wrap. A container at
    // 2048 with 4096 sectors admits 2048 to 6143. A sector that is already in the set ends the
    // walk, so a looping chain terminates.
    while (ebr >= containerFirst && ebr - containerFirst < containerCount && seen.insert(ebr).second) {
        // Added before it is read: an unreadable or unsigned EBR still appears as the last of the
        // chain.
        chain.push_back(ebr);
        const auto bytes = reader.Sector(ebr);
        if (!bytes || !HasBootSignature(*bytes))
            break;
        // The second entry is the link to the next EBR; the first belongs to the logical
        // partition.
        const CMbrEntry next = MbrEntries(*bytes)[1];
        if (next.type == 0 || !IsExtendedType(next.type) || next.startingLba == 0)
            break;
        // Links count from the container, not from the current EBR: 4096 in a container at 2048
        // leads to 6144, whichever EBR holds it.
        ebr = containerFirst + next.startingLba;
    }
    return chain;
}

std::string MbrTypeName(std::uint8_t type)
{
    // The names fdisk gives the common types.
    static const std::pair<std::uint8_t, const char*> kNames[] = {
        {0x00, "Empty"},
        {0x01, "FAT12"},
        {0x04, "FAT16 <32M"},
        {0x05, "Extended"},
        {0x06, "FAT16"},
        {0x07, "HPFS/NTFS/exFAT"},
        {0x0B, "W95 FAT32"},
        {0x0C, "W95 FAT32 (LBA)"},
        {0x0E, "W95 FAT16 (LBA)"},
        {0x0F, "W95 Ext'd (LBA)"},
        {0x11, "Hidden FAT12"},
        {0x12, "Compaq diagnostics"},
        {0x14, "Hidden FAT16 <32M"},
        {0x16, "Hidden FAT16"},
        {0x17, "Hidden HPFS/NTFS"},
        {0x1B, "Hidden W95 FAT32"},
        {0x1C, "Hidden W95 FAT32 (LBA)"},
        {0x1E, "Hidden W95 FAT16 (LBA)"},
        {0x27, "Hidden NTFS WinRE"},
        {0x42, "SFS"},
        {0x82, "Linux swap / Solaris"},
        {0x83, "Linux"},
        {0x85, "Linux extended"},
        {0x86, "NTFS volume set"},
        {0x87, "NTFS volume set"},
        {0x8E, "Linux LVM"},
        {0xA5, "FreeBSD"},
        {0xA6, "OpenBSD"},
        {0xA8, "Darwin UFS"},
        {0xA9, "NetBSD"},
        {0xAF, "HFS / HFS+"},
        {0xBE, "Solaris boot"},
        {0xBF, "Solaris"},
        {0xDA, "Non-FS data"},
        {0xDE, "Dell Utility"},
        {0xEE, "GPT"},
        {0xEF, "EFI (FAT-12/16/32)"},
        {0xFB, "VMware VMFS"},
        {0xFC, "VMware VMKCORE"},
        {0xFD, "Linux raid autodetect"},
    };
    for (const auto& [code, name] : kNames) {
        if (code == type)
            return name;
    }
    return {};
}

const CModule kMbrModule{"mbr", RecogniseMbr, DecodeMbr, CheckMbr};
// No check of its own, because CheckMbr walks the EBR chains.
const CModule kEbrModule{"ebr", RecogniseEbr, DecodeEbr, nullptr};

} // namespace Structure
