/*
 * Reads both copies of a disk's GUID partition table, checks each by itself and against the other,
 * and turns the result into findings, decoded fields and a map of places. ReadGpt keeps the two
 * copies in the reader, and GptFindings does the same for what FindGptDamage makes of them, so the
 * check and both decoders work from one result. MapGpt needs just the copies and works out where
 * headers and arrays lie even when a copy is damaged. The recognisers use such places, so a header
 * that lost its signature can still be identified.
 */
#include "disk/structure/Gpt.h"

#include "base/Resources.h"
#include "disk/structure/Fields.h"
#include "disk/structure/Mbr.h"
#include "disk/structure/Partitions.h"
#include "disk/structure/Texts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Structure {
namespace {

constexpr std::uint32_t kMinHeaderSize = 92;
// Also the step for entry sizes: GptEntrySectors accepts 128, 256 or 384 but refuses 192.
constexpr std::uint32_t kMinEntrySize = 128;
// Bounds what a header can make ReadCopy read and hold in memory: 8192 entries of 128 bytes at
// most.
constexpr std::uint64_t kMaxArrayBytes = 1 << 20;
// The MBR partition type that marks a disk as GPT for tools that know only the MBR.
constexpr std::uint8_t kProtectiveType = 0xEE;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    // The cast to zlib's 32-bit length loses nothing here: the callers pass at most one sector's
    // header bytes or an array capped at kMaxArrayBytes.
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// One copy of the table: its header and its entry array, as read.
struct CGptCopy
{
    // Must be set before ReadCopy, which takes the sector to read from here.
    std::uint64_t lba = 0;
    bool pastEnd = false;           // the header's place lies past the disk's end: not read
    bool read = false;              // the header's sector was read
    CGptHeader header;
    QString problem;                // why the header is not valid; empty when it is
    std::vector<std::uint8_t> entries; // the array (entryCount × entrySize bytes), when read
    bool entriesRead = false;
    std::uint32_t entriesCrc = 0;   // computed over the array

    // An empty problem is not enough, since it is also empty before anything was read; hence the
    // test of read.
    bool Valid() const { return read && !pastEnd && problem.isEmpty(); }
    // False both when the array could not be read and when its CRC differs, so callers that want
    // to report a CRC mismatch test entriesRead as well.
    bool EntriesValid() const { return Valid() && entriesRead && entriesCrc == header.entriesCrc; }
};

struct CGpt
{
    // Stays false for a partition, a disk of fewer than 3 sectors, or a disk that shows no sign of
    // GPT; the checks and MapGpt then do nothing.
    bool present = false;
    CGptCopy primary;
    CGptCopy backup;
};

// Fills the copy step by step and stops at the first step that fails. The flags set so far tell
// the callers how far it got: pastEnd, read, problem, then entriesRead.
void ReadCopy(CStructureReader& reader, CGptCopy& copy)
{
    const CDriveFacts& facts = reader.Facts();
    if (copy.lba >= facts.sectorCount) {
        copy.pastEnd = true;
        return;
    }
    const auto bytes = reader.Sector(copy.lba);
    if (!bytes)
        return;
    copy.read = true;
    copy.header = ParseGptHeader(*bytes);
    copy.problem = GptHeaderProblem(copy.header, copy.lba, facts.sectorSize);
    // The array's place and length come from the header, so they are used only once the header has
    // no problem. GptEntrySectors then gives at least 1.
    if (!copy.problem.isEmpty())
        return;
    const std::uint64_t sectors = GptEntrySectors(copy.header, facts.sectorSize);
    const auto array = reader.Sectors(copy.header.entryLba, sectors);
    if (!array)
        return;
    copy.entriesRead = true;
    // Whole sectors were read, but the CRC covers exactly entryCount × entrySize bytes, so the
    // tail is cut off. 130 entries of 128 bytes are 16640 bytes; they take 33 sectors of 512
    // (16896 bytes), and the last 256 are dropped.
    copy.entries.assign(array->begin(),
                        array->begin() + static_cast<std::ptrdiff_t>(std::uint64_t{copy.header.entryCount} *
                                                                     copy.header.entrySize));
    copy.entriesCrc = Crc32(copy.entries);
}

CGpt ReadGptCopies(CStructureReader& reader)
{
    CGpt gpt;
    const CDriveFacts& facts = reader.Facts();
    // With at least 3 sectors, the MBR at 0, the primary header at 1 and a backup at the last
    // sector are three different sectors.
    if (!facts.wholeDisk || facts.sectorCount < 3)
        return gpt;
    const auto sector0 = reader.Sector(0);
    // Without a readable sector 0 that has the boot signature there are no entries to look at, and
    // the primary header's signature alone decides.
    const auto entries = sector0 && HasBootSignature(*sector0) ? MbrEntries(*sector0) : std::vector<CMbrEntry>{};
    const bool protective =
        std::any_of(entries.begin(), entries.end(), [](const CMbrEntry& e) { return e.type == kProtectiveType; });
    gpt.primary.lba = 1;
    ReadCopy(reader, gpt.primary);
    // Either sign is enough. A protective entry keeps a disk with a wrecked primary header in the
    // checks, and a signature at sector 1 does so when the MBR was overwritten.
    if (!protective && !gpt.primary.header.signature)
        return gpt;
    gpt.present = true;
    // A valid primary says where its backup is, which need not be the last sector, for example
    // after a disk image was copied to a larger disk. Otherwise the last sector is tried, the
    // standard place.
    gpt.backup.lba = gpt.primary.Valid() ? gpt.primary.header.alternateLba : facts.sectorCount - 1;
    ReadCopy(reader, gpt.backup);
    return gpt;
}

// Both copies, read and checked once a reader.
const CGpt& ReadGpt(CStructureReader& reader)
{
    return reader.Memo<CGpt>("gpt", [&] { return ReadGptCopies(reader); });
}

QString WithGoodCopy(QString text, std::optional<std::uint64_t> goodCopy)
{
    // Without a good copy the text stays as it is, so callers can pass their optional on without
    // testing it.
    if (goodCopy)
        text += CResources::String(kTextGoodCopy).arg(*goodCopy);
    return text;
}

QString CrcEvidence(std::uint32_t stored, std::uint32_t computed)
{
    return CResources::String(kTextEntriesCrc).arg(HexValue(stored, 8), HexValue(computed, 8));
}

// The header fields that must be the same in both copies, as "name primary/backup".
QString HeaderDifferences(const CGptHeader& primary, const CGptHeader& backup)
{
    QStringList differ;
    // Values are compared as the text that is shown, so a reported difference is always visible in
    // the message.
    const auto compare = [&](const char* name, const QString& one, const QString& two) {
        if (one != two)
            differ << QStringLiteral("%1 %2/%3").arg(QLatin1String(name), one, two);
    };
    const auto number = [](std::uint64_t value) { return QString::number(value); };
    compare("Revision", HexValue(primary.revision, 8), HexValue(backup.revision, 8));
    compare("DiskGUID", QString::fromStdString(primary.diskGuid), QString::fromStdString(backup.diskGuid));
    compare("FirstUsableLBA", number(primary.firstUsableLba), number(backup.firstUsableLba));
    compare("LastUsableLBA", number(primary.lastUsableLba), number(backup.lastUsableLba));
    compare("NumberOfPartitionEntries", number(primary.entryCount), number(backup.entryCount));
    compare("SizeOfPartitionEntry", number(primary.entrySize), number(backup.entrySize));
    // PartitionEntryLBA is left out because each copy points to its own array. The primary's
    // AlternateLBA needs no comparison either: with two valid headers, the backup was read at that
    // very sector and its MyLBA matches it.
    compare("PartitionEntryArrayCRC32", HexValue(primary.entriesCrc, 8), HexValue(backup.entriesCrc, 8));
    // The backup points back at the primary.
    compare("AlternateLBA", number(primary.myLba), number(backup.alternateLba));
    return differ.join(QStringLiteral(", "));
}

bool EntryUsed(std::span<const std::uint8_t> entry)
{
    // An entry is free when its type GUID, the first 16 bytes, is all zero; the other fields do
    // not count. The span must hold at least 16 bytes.
    return std::any_of(entry.begin(), entry.begin() + 16, [](std::uint8_t b) { return b != 0; });
}

// Looks at the primary, then the backup, then the differences between them, and last at the
// partitions. An error in one copy names the other as good only when that one passed the same
// level of check. Sectors that could not be read give no finding here.
std::vector<CFinding> FindGptDamage(CStructureReader& reader)
{
    std::vector<CFinding> findings;
    const CGpt& gpt = ReadGpt(reader);
    if (!gpt.present)
        return findings;
    const CDriveFacts& facts = reader.Facts();
    const CGptCopy& p = gpt.primary;
    const CGptCopy& b = gpt.backup;

    if (p.read && !p.Valid()) {
        const auto good = b.Valid() ? std::optional(b.lba) : std::nullopt;
        findings.push_back({"gpt-header", p.lba, WithGoodCopy(CResources::String(kTextPrimaryHeader).arg(p.problem), good), good});
    } else if (p.Valid() && p.entriesRead && !p.EntriesValid()) {
        // A valid header is not enough to recommend the backup's array: the array must match its
        // own CRC too.
        const auto good = b.EntriesValid() ? std::optional(b.header.entryLba) : std::nullopt;
        findings.push_back({"gpt-entries", p.header.entryLba,
                            WithGoodCopy(CResources::String(kTextPrimaryEntries).arg(CrcEvidence(p.header.entriesCrc, p.entriesCrc)), good),
                            good});
    }

    if (b.pastEnd) {
        // Reported at the primary's sector, since its AlternateLBA is what points past the end. A
        // primary that is not valid cannot lead here, because the last sector is used then.
        findings.push_back({"gpt-header", p.lba,
                            CResources::String(kTextBackupPastEnd).arg(b.lba).arg(facts.sectorCount - 1), std::nullopt});
    } else if (b.read && !b.Valid()) {
        const auto good = p.Valid() ? std::optional(p.lba) : std::nullopt;
        // Without the signature there is nothing to call damaged, so the message says the backup
        // is missing at that sector instead of giving a reason.
        const QString text = b.header.signature ? CResources::String(kTextBackupHeader).arg(b.problem)
                                                : CResources::String(kTextBackupMissing).arg(b.lba);
        findings.push_back({"gpt-header", b.lba, WithGoodCopy(text, good), good});
    } else if (b.Valid() && b.entriesRead && !b.EntriesValid()) {
        const auto good = p.EntriesValid() ? std::optional(p.header.entryLba) : std::nullopt;
        findings.push_back({"gpt-entries", b.header.entryLba,
                            WithGoodCopy(CResources::String(kTextBackupEntries).arg(CrcEvidence(b.header.entriesCrc, b.entriesCrc)), good),
                            good});
    }

    if (p.Valid() && b.Valid()) {
        const QString differ = HeaderDifferences(p.header, b.header);
        // Both headers pass their own CRC, so nothing here tells which one is right and no good
        // copy is named.
        if (!differ.isEmpty())
            findings.push_back({"gpt-header", b.lba, CResources::String(kTextHeadersDiffer).arg(differ), std::nullopt});
        // Both arrays match their CRCs and still differ, for example when one copy was updated and
        // the other was not. Equal entry sizes are required because the loop uses one offset for
        // both arrays.
        if (p.EntriesValid() && b.EntriesValid() && p.header.entrySize == b.header.entrySize && p.entries != b.entries) {
            QStringList numbers;
            // Compares the entries that both arrays have: with 128 entries in one and 64 in the
            // other, the first 64.
            const std::size_t count = std::min(p.entries.size(), b.entries.size()) / p.header.entrySize;
            int differing = 0;
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t at = n * p.header.entrySize;
                if (std::memcmp(p.entries.data() + at, b.entries.data() + at, p.header.entrySize) != 0) {
                    // Lists at most eight entry numbers, counted from 1, but goes on counting.
                    // With 11 differing entries the message has the total 11, eight numbers and an
                    // ellipsis.
                    if (++differing <= 8)
                        numbers << QString::number(n + 1);
                }
            }
            if (differing > 8)
                numbers << QStringLiteral("…");
            findings.push_back({"gpt-entries", b.header.entryLba,
                                CResources::String(kTextEntriesDiffer).arg(differing).arg(numbers.join(QStringLiteral(", "))),
                                std::nullopt});
        }
    }

    // The partitions of the copy that holds.
    const CGptCopy* table = p.EntriesValid() ? &p : (b.EntriesValid() ? &b : nullptr);
    // The primary is preferred when both arrays hold. When neither does, the partitions are not
    // checked at all, as their bounds would come from damaged data.
    if (table) {
        std::vector<CPartitionSpan> spans;
        const std::uint32_t size = table->header.entrySize;
        for (std::uint32_t n = 0; n < table->header.entryCount; ++n) {
            // Stays inside the array: EntriesValid implies that entries holds exactly entryCount ×
            // entrySize bytes.
            const auto entry = std::span<const std::uint8_t>(table->entries).subspan(std::size_t{n} * size, size);
            if (!EntryUsed(entry))
                continue;
            const std::uint64_t first = Le<std::uint64_t>(entry, 32);
            const std::uint64_t last = Le<std::uint64_t>(entry, 40);
            // The last sector belongs to the partition: 2048 to 4095 gives 2048 sectors. An end
            // before the start gives 0 instead of wrapping round to a huge count.
            const std::uint64_t count = last >= first ? last - first + 1 : 0;
            // The final value is the sector in which the entry begins, so that a finding can be
            // shown there. With 128-byte entries and 512-byte sectors, n = 5 starts at byte 640,
            // which is entryLba + 1.
            spans.push_back({n + 1, first, count, table->header.entryLba + std::uint64_t{n} * size / facts.sectorSize});
        }
        CheckSpans(spans, facts.sectorCount, "gpt-entries", findings);
    }
    return findings;
}

const std::vector<CFinding>& GptFindings(CStructureReader& reader)
{
    // Kept in the reader, so that decoding one sector after another does not repeat the comparison
    // of the two copies.
    return reader.Memo<std::vector<CFinding>>("gpt-findings", [&] { return FindGptDamage(reader); });
}

void CheckGpt(CStructureReader& reader, std::vector<CFinding>& findings)
{
    // Covers headers and arrays together, which is why only the header module has it as its check.
    const std::vector<CFinding>& found = GptFindings(reader);
    findings.insert(findings.end(), found.begin(), found.end());
}

// The findings of the structure that begins at `sector`.
std::vector<CFinding> FindingsAt(CStructureReader& reader, std::uint64_t sector)
{
    std::vector<CFinding> at;
    for (const CFinding& finding : GptFindings(reader)) {
        if (finding.sector == sector)
            at.push_back(finding);
    }
    return at;
}

bool InPlaces(const CDriveFacts& facts, const char* id, std::uint64_t sector)
{
    // The map may be absent, and then nothing matches. Subtracting firstSector, after testing that
    // sector is not below it, avoids the overflow that firstSector + sectorCount could give.
    return facts.tables && std::any_of(facts.tables->begin(), facts.tables->end(), [&](const CTablePlace& place) {
               return place.id == id && sector >= place.firstSector && sector - place.firstSector < place.sectorCount;
           });
}

bool RecogniseHeader(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes)
{
    // The size test comes first, so the signature comparison has its 8 bytes. A header in a mapped
    // place is accepted without the signature, which lets a damaged one be decoded.
    return bytes.size() >= kMinHeaderSize &&
           (InPlaces(facts, "gpt-header", sector) || std::memcmp(bytes.data(), "EFI PART", 8) == 0);
}

// Shows the fields as they stand in the sector, whether or not the header is valid; what is wrong
// with them comes from GptFindings.
std::optional<CDecoded> DecodeHeader(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    if (!bytes || bytes->size() < kMinHeaderSize)
        return std::nullopt;
    const std::uint64_t sectorCount = reader.Facts().sectorCount;
    // Links a value to a sector only when that sector exists on the drive; other values are shown
    // without a link.
    const auto link = [&](std::uint64_t value) {
        return value < sectorCount ? std::optional(value) : std::nullopt;
    };
    CDecoded decoded;
    decoded.id = "gpt-header";
    decoded.title = CResources::String(kTextGptHeader);
    decoded.firstSector = sector;
    // Must come before the parser, the field builder and the spans below, which read from
    // decoded.bytes.
    decoded.bytes = std::move(*bytes);
    const CGptHeader header = ParseGptHeader(decoded.bytes);
    CFieldBuilder fields(decoded.bytes, decoded.fields);
    QString signature;
    for (int n = 0; n < 8; ++n) {
        // Bytes outside printable ASCII become dots, so a wiped signature shows as eight dots.
        const char c = static_cast<char>(decoded.bytes[static_cast<std::size_t>(n)]);
        signature += c >= 0x20 && c < 0x7F ? QChar(c) : QChar('.');
    }
    fields.Add(0, 8, "Signature", signature);
    // The high 16 bits are the major and the low 16 bits the minor number: 0x00010000 gives
    // "(1.0)".
    fields.Add(8, 4, "Revision",
               HexValue(header.revision, 8) + QStringLiteral(" (%1.%2)").arg(header.revision >> 16).arg(header.revision & 0xFFFF));
    fields.Number(12, 4, "HeaderSize");
    fields.Hex(16, 4, "HeaderCRC32");
    fields.Hex(20, 4, "Reserved");
    fields.Number(24, 8, "MyLBA", link(header.myLba));
    fields.Number(32, 8, "AlternateLBA", link(header.alternateLba));
    fields.Number(40, 8, "FirstUsableLBA", link(header.firstUsableLba));
    fields.Number(48, 8, "LastUsableLBA", link(header.lastUsableLba));
    fields.Add(56, 16, "DiskGUID", GuidText(decoded.bytes, 56));
    fields.Number(72, 8, "PartitionEntryLBA", link(header.entryLba));
    fields.Number(80, 4, "NumberOfPartitionEntries");
    fields.Number(84, 4, "SizeOfPartitionEntry");
    fields.Hex(88, 4, "PartitionEntryArrayCRC32");
    // The rest of the sector, which GPT reserves and requires to be zero.
    const auto rest = std::span<const std::uint8_t>(decoded.bytes).subspan(kMinHeaderSize);
    // Non-zero content is shown by its first eight bytes and an ellipsis. With 512-byte sectors
    // the rest is 420 bytes.
    const bool zero = std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
    fields.Add(kMinHeaderSize, static_cast<std::uint32_t>(rest.size()), "Reserved2",
               zero ? QStringLiteral("0") : HexBytes(rest, 0, std::min<std::size_t>(8, rest.size())) + QStringLiteral("…"));
    // The header's own findings, and those of the array its PartitionEntryArrayCRC32 checks.
    for (const CFinding& finding : GptFindings(reader)) {
        // The signature is required for the second case because without it the bytes read as
        // entryLba may be anything and could match a finding by chance.
        if (finding.sector == sector || (header.signature && finding.structure == "gpt-entries" &&
                                         finding.sector == header.entryLba))
            decoded.findings.push_back(finding);
    }
    return decoded;
}

bool RecogniseEntries(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t>)
{
    // Entries carry no signature, so the map of places is the only way to tell them; the bytes are
    // not looked at.
    return InPlaces(facts, "gpt-entries", sector);
}

// "RequiredPartition LegacyBIOSBootable GUID:60,63", as sfdisk names the attribute bits.
QString AttributeNames(std::uint64_t attributes)
{
    QStringList names;
    if (attributes & 1)
        names << QStringLiteral("RequiredPartition");
    if (attributes & 2)
        names << QStringLiteral("NoBlockIOProtocol");
    if (attributes & 4)
        names << QStringLiteral("LegacyBIOSBootable");
    QStringList bits;
    // Bits 48 to 63 have a meaning that depends on the partition type, so they are given by
    // number. 0x9000000000000004 becomes "LegacyBIOSBootable GUID:60,63". Bits 3 to 47 are not
    // shown.
    for (int bit = 48; bit < 64; ++bit) {
        if (attributes >> bit & 1)
            bits << QString::number(bit);
    }
    if (!bits.isEmpty())
        names << QStringLiteral("GUID:") + bits.join(',');
    return names.join(' ');
}

// Decodes a single sector of an array, yet numbers the entries from the array's start, so it first
// needs the array's first sector and the entry size.
std::optional<CDecoded> DecodeEntries(CStructureReader& reader, std::uint64_t sector)
{
    auto bytes = reader.Sector(sector);
    if (!bytes)
        return std::nullopt;
    const CDriveFacts& facts = reader.Facts();
    const CGpt& gpt = ReadGpt(reader);
    // The array this sector lies in, and the header that describes it (either, when its own
    // is damaged: both copies describe arrays of the same layout).
    std::uint64_t arrayFirst = sector;
    // A sector outside every mapped array is taken as the start of one, and its entries are then
    // numbered from 1.
    for (const CTablePlace& place : reader.Tables()) {
        if (place.id == "gpt-entries" && sector >= place.firstSector && sector - place.firstSector < place.sectorCount)
            arrayFirst = place.firstSector;
    }
    std::uint32_t entrySize = kMinEntrySize;
    // The order matters: the primary comes last, so its entry size wins when both copies are
    // valid. With no valid copy the size stays 128.
    for (const CGptCopy* copy : {&gpt.backup, &gpt.primary}) {
        if (copy->Valid())
            entrySize = copy->header.entrySize;
    }
    // The header that points at this very array overrides the choice above.
    for (const CGptCopy* copy : {&gpt.primary, &gpt.backup}) {
        if (copy->Valid() && copy->header.entryLba == arrayFirst)
            entrySize = copy->header.entrySize;
    }
    CDecoded decoded;
    decoded.id = "gpt-entries";
    decoded.title = CResources::String(kTextGptEntries);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    const std::uint64_t arrayOffset = (sector - arrayFirst) * facts.sectorSize;
    // Entries that begin in this sector and lie in it whole.
    std::uint64_t index = (arrayOffset + entrySize - 1) / entrySize;
    for (;; ++index) {
        const std::uint64_t begin = index * entrySize - arrayOffset;
        // Ends the loop at an entry that would run out of the sector. With 384-byte entries, the
        // array's second 512-byte sector starts with index 2 at byte 256; 256 + 384 is 640, so
        // nothing is decoded there.
        if (begin + entrySize > decoded.bytes.size())
            break;
        const auto offset = static_cast<std::uint32_t>(begin);
        const auto entry = std::span<const std::uint8_t>(decoded.bytes).subspan(offset, entrySize);
        // Field offsets below are relative to the entry, as the builder is given the entry's
        // offset in the sector.
        CFieldBuilder fields(decoded.bytes, decoded.fields, offset, "Entry[" + std::to_string(index + 1) + "].");
        const QString type = GuidText(entry, 0);
        if (!EntryUsed(entry)) {
            // The other fields of a free entry are left out, because without a type they describe
            // no partition.
            fields.Add(0, 16, "PartitionTypeGUID", type + ' ' + CResources::String(kTextUnused));
            continue;
        }
        const std::string typeName = GptTypeName(type);
        fields.Add(0, 16, "PartitionTypeGUID", typeName.empty() ? type : type + ' ' + QString::fromStdString(typeName));
        fields.Add(16, 16, "UniquePartitionGUID", GuidText(entry, 16));
        const std::uint64_t first = Le<std::uint64_t>(entry, 32);
        const std::uint64_t last = Le<std::uint64_t>(entry, 40);
        fields.Number(32, 8, "StartingLBA", first < facts.sectorCount ? std::optional(first) : std::nullopt);
        fields.Number(40, 8, "EndingLBA", last < facts.sectorCount ? std::optional(last) : std::nullopt);
        const std::uint64_t attributes = Le<std::uint64_t>(entry, 48);
        const QString attributeNames = AttributeNames(attributes);
        fields.Add(48, 8, "Attributes", HexValue(attributes, 16) + (attributeNames.isEmpty() ? QString() : ' ' + attributeNames));
        std::u16string name;
        // The name has room for 36 UTF-16 units and ends at the first zero unit, or at byte 128
        // when it fills the field. The smallest entry size accepted, 128, just holds it.
        for (std::uint32_t at = 56; at + 1 < entrySize && at < 56 + 72; at += 2) {
            const char16_t unit = Le<std::uint16_t>(entry, at);
            if (unit == 0)
                break;
            name += unit;
        }
        fields.Add(56, std::min<std::uint32_t>(72, entrySize - 56), "PartitionName", QString::fromStdU16String(name));
    }
    // Findings about the array as a whole, such as a wrong CRC, stand at its first sector and are
    // repeated for every sector of it.
    decoded.findings = FindingsAt(reader, arrayFirst);
    // Partitions past the end or overlapping are reported at the sector of their entry.
    if (arrayFirst != sector) {
        // In the array's first sector the list above holds these already; adding them again would
        // show them twice.
        for (CFinding& finding : FindingsAt(reader, sector))
            decoded.findings.push_back(std::move(finding));
    }
    return decoded;
}

} // namespace

// Copies the fields without judging them; GptHeaderProblem does that. Input under 92 bytes gives a
// default header, which then counts as having no signature.
CGptHeader ParseGptHeader(std::span<const std::uint8_t> sector)
{
    CGptHeader header;
    if (sector.size() < kMinHeaderSize)
        return header;
    header.signature = std::memcmp(sector.data(), "EFI PART", 8) == 0;
    header.revision = Le<std::uint32_t>(sector, 0x08);
    header.headerSize = Le<std::uint32_t>(sector, 0x0C);
    header.headerCrc = Le<std::uint32_t>(sector, 0x10);
    header.myLba = Le<std::uint64_t>(sector, 0x18);
    header.alternateLba = Le<std::uint64_t>(sector, 0x20);
    header.firstUsableLba = Le<std::uint64_t>(sector, 0x28);
    header.lastUsableLba = Le<std::uint64_t>(sector, 0x30);
    header.diskGuid = GuidText(sector, 0x38).toStdString();
    header.entryLba = Le<std::uint64_t>(sector, 0x48);
    header.entryCount = Le<std::uint32_t>(sector, 0x50);
    header.entrySize = Le<std::uint32_t>(sector, 0x54);
    header.entriesCrc = Le<std::uint32_t>(sector, 0x58);
    // The CRC length comes from the header itself, so it must fit in the sector before it is used.
    // Otherwise computedCrc stays 0, and GptHeaderProblem reports the size before it gets to the
    // CRC.
    if (header.headerSize >= kMinHeaderSize && header.headerSize <= sector.size()) {
        std::vector<std::uint8_t> copy(sector.begin(), sector.begin() + header.headerSize);
        // The stored CRC was computed with its own four bytes at zero. They are cleared in a copy,
        // so the caller's sector is unchanged.
        std::fill_n(copy.begin() + 0x10, 4, 0);
        header.computedCrc = Crc32(copy);
    }
    return header;
}

// Returns the first problem found, and the order counts: without the signature the other fields
// mean nothing, and the CRC can be compared only after the header size is known to be in range.
QString GptHeaderProblem(const CGptHeader& header, std::uint64_t sector, std::uint32_t sectorSize)
{
    if (!header.signature)
        return CResources::String(kTextNoGptSignature);
    if (header.headerSize < kMinHeaderSize || header.headerSize > sectorSize)
        return CResources::String(kTextHeaderSize).arg(header.headerSize);
    if (header.headerCrc != header.computedCrc)
        return CResources::String(kTextHeaderCrc).arg(HexValue(header.headerCrc, 8), HexValue(header.computedCrc, 8));
    // Catches a header with a correct CRC in the wrong place, such as a primary copied unchanged
    // to the last sector, where MyLBA still says 1.
    if (header.myLba != sector)
        return CResources::String(kTextMyLba).arg(header.myLba).arg(sector);
    if (GptEntrySectors(header, sectorSize) == 0)
        return CResources::String(kTextEntryArray).arg(header.entryCount).arg(header.entrySize);
    return {};
}

std::uint64_t GptEntrySectors(const CGptHeader& header, std::uint32_t sectorSize)
{
    // Widened to 64 bits first: the product of two 32-bit values fits there, whereas a 32-bit
    // product could wrap to a small size and pass the cap.
    const std::uint64_t bytes = std::uint64_t{header.entryCount} * header.entrySize;
    if (header.entrySize < kMinEntrySize || header.entrySize % kMinEntrySize != 0 || bytes == 0 ||
        bytes > kMaxArrayBytes || sectorSize == 0)
        return 0;
    // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32 sectors of
    // 512 or 4 of 4096.
    return (bytes + sectorSize - 1) / sectorSize;
}

std::string GptTypeName(const QString& typeGuid)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
        {"024DEE41-33E7-11D3-9D69-0008C781F39F", "MBR partition scheme"},
        {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "Microsoft LDM metadata"},
        {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "Microsoft LDM data"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
        {"E75CAF8F-F680-4CEE-AFA3-B001E56EFC2D", "Microsoft Storage Spaces"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
        {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
        {"3B8F8425-20E0-4F3B-907F-1A25A76F98E8", "Linux server data"},
        {"44479540-F297-41B2-9AF7-D131D5F0458A", "Linux root (x86)"},
        {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
        {"B921B045-1DF0-41C3-AF44-4C6F280D3FAE", "Linux root (ARM-64)"},
        {"BC13C2FF-59E6-4262-A352-B275FD6F7172", "Linux extended boot"},
        {"CA7D7CCB-63ED-4C53-861C-1742536059CC", "Linux LUKS"},
        {"7FFEC5C9-2D00-49B7-8941-3EA10A5586B7", "Linux dm-crypt"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS/HFS+"},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
        {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple boot"},
        {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
        {"83BD6B9D-7F41-11DC-BE0B-001560B84F0F", "FreeBSD boot"},
        {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", "FreeBSD swap"},
        {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", "FreeBSD ZFS"},
        {"6A898CC3-1DD2-11B2-99A6-080020736631", "Solaris /usr & Apple ZFS"},
        {"AA31E02A-400F-11DB-9590-000C2911D1B8", "VMware VMFS"},
        {"FE3A2A5D-4F32-41A7-B725-ACCC3285A309", "ChromeOS kernel"},
    };
    for (const auto& [guid, name] : kNames) {
        // Ignores case, so GUIDs in lower case are found too. An unknown type falls through to an
        // empty string, and DecodeEntries then shows the bare GUID.
        if (typeGuid.compare(QLatin1String(guid), Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

// Adds places for damaged copies too, since the recognisers rely on them where the bytes no longer
// identify the structure.
void MapGpt(CStructureReader& reader, std::vector<CTablePlace>& places)
{
    const CGpt& gpt = ReadGpt(reader);
    if (!gpt.present)
        return;
    const std::uint32_t sectorSize = reader.Facts().sectorSize;
    const CGptCopy& p = gpt.primary;
    const CGptCopy& b = gpt.backup;
    // Where a damaged copy's array lies: where the other copy's layout puts it.
    const CGptCopy* layout = p.Valid() ? &p : (b.Valid() ? &b : nullptr);
    // With no valid header, assumes the usual array of 16384 bytes, 128 entries of 128 bytes: 32
    // sectors of 512.
    const std::uint64_t arraySectors = layout ? GptEntrySectors(layout->header, sectorSize) : 16384 / sectorSize;
    places.push_back({"gpt-header", p.lba, 1});
    // Sector 2, right after the primary header, is the usual start of the array when the primary
    // cannot say where it is.
    places.push_back({"gpt-entries", p.Valid() ? p.header.entryLba : 2, arraySectors});
    if (b.pastEnd)
        return;
    // A damaged backup's array is assumed to end just before its header: with the header at 999
    // and 32 sectors, it starts at 967. The comparison keeps the subtraction from wrapping on a
    // very small disk.
    if (b.Valid())
        places.push_back({"gpt-entries", b.header.entryLba, arraySectors});
    else if (b.lba > arraySectors)
        places.push_back({"gpt-entries", b.lba - arraySectors, arraySectors});
    places.push_back({"gpt-header", b.lba, 1});
}

const CModule kGptHeaderModule{"gpt-header", RecogniseHeader, DecodeHeader, CheckGpt};
// Has no check of its own, because CheckGpt already reports the array findings; naming it here as
// well would list them twice.
const CModule kGptEntriesModule{"gpt-entries", RecogniseEntries, DecodeEntries, nullptr};

} // namespace Structure
