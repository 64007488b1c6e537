/*
 * Turns an NTFS file or index record into a list of named fields over its raw bytes. The two
 * recognisers judge a sector from its first bytes alone; the two decoders go through ReadRecord,
 * which reads and parses the record, adds the common header fields and turns the parser's verdicts
 * into findings. Each decoder then appends its own fixed-offset fields and one group per entry the
 * parser collected. Field positions refer to the raw bytes, while times and names come from the
 * parser, which works on a fixed-up copy, so the two can differ where a stride's check word lies.
 */
#include "tools/ntfs/NtfsRecordStructure.h"

#include "base/Resources.h"
#include "disk/structure/Fields.h"
#include "disk/structure/FsTexts.h"
#include "tools/ntfs/NtfsRecord.h"

#include <algorithm>
#include <map>
#include <vector>

namespace Structure {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr const char* kTimeNames[Ntfs::kTimeCount] = {"CreationTime", "AlteredTime", "ChangedTime", "ReadTime"};

// The hexadecimal value comes first, then a space and the name if the type is known. DecodeFile
// cuts at that first space to get the bare name for its field prefixes, so the order and the
// separator matter.
QString AttributeTypeText(std::uint32_t type)
{
    const char* name = nullptr;
    switch (type) {
    case 0x10: name = "$STANDARD_INFORMATION"; break;
    case 0x20: name = "$ATTRIBUTE_LIST"; break;
    case 0x30: name = "$FILE_NAME"; break;
    case 0x40: name = "$OBJECT_ID"; break;
    case 0x50: name = "$SECURITY_DESCRIPTOR"; break;
    case 0x60: name = "$VOLUME_NAME"; break;
    case 0x70: name = "$VOLUME_INFORMATION"; break;
    case 0x80: name = "$DATA"; break;
    case 0x90: name = "$INDEX_ROOT"; break;
    case 0xA0: name = "$INDEX_ALLOCATION"; break;
    case 0xB0: name = "$BITMAP"; break;
    case 0xC0: name = "$REPARSE_POINT"; break;
    case 0x100: name = "$LOGGED_UTILITY_STREAM"; break;
    default: break;
    }
    QString text = HexValue(type, 2);
    if (name)
        text += ' ' + QLatin1String(name);
    return text;
}

// A file reference: the record number (48 bits) and the sequence number that must match it.
QString ReferenceText(std::uint64_t reference)
{
    // For 0x0002000000000024 the low 48 bits give record 36 and the high 16 bits give sequence
    // number 2.
    return CResources::String(kTextReference).arg(reference & 0xFFFFFFFFFFFF).arg(reference >> 48);
}

// A value too late for the calendar conversion is shown as 16 hexadecimal digits instead of being
// dropped.
QString TimeText(std::uint64_t fileTime)
{
    const std::optional<std::string> text = Ntfs::FileTimeIsoText(fileTime);
    return text ? QString::fromStdString(*text) + QStringLiteral(" UTC") : HexValue(fileTime, 16);
}

// The times and the name of a $FILE_NAME value (or index key) that begins at `value` in the
// record; the name only when the parser found it whole.
void AddFileName(CFieldBuilder& list, std::uint32_t value, const CNtfsEntry& entry)
{
    list.Add(value, 8, "ParentReference", ReferenceText(Le<std::uint64_t>(list.Bytes(), value)));
    // The four times follow the parent reference, 8 bytes apart: k = 0 lies at value + 0x08 and k
    // = 3 at value + 0x20. One the parser could not read gets no field.
    for (int k = 0; k < Ntfs::kTimeCount; ++k) {
        if (entry.times[k])
            list.Add(value + 0x08 + 8 * k, 8, kTimeNames[k], TimeText(*entry.times[k]));
    }
    list.Number(value + 0x40, 1, "FileNameLength");
    list.Hex(value + 0x41, 1, "FileNameNamespace");
    if (entry.name) {
        // The size is in bytes, two per UTF-16 unit, so a five-unit name covers 10 bytes. It is
        // taken from the stored name, not from the display text.
        list.Add(value + 0x42, static_cast<std::uint32_t>(2 * entry.name->size()), "FileName",
                 QString::fromStdU16String(Ntfs::DisplayName(*entry.name)));
    }
}

void AddMultiSectorHeader(CFieldBuilder& list, Bytes record)
{
    list.Add(0, 4, "Signature", QString::fromLatin1(reinterpret_cast<const char*>(record.data()), 4));
    const std::uint16_t usaOffset = Le<std::uint16_t>(record, 4);
    const std::uint16_t usaCount = Le<std::uint16_t>(record, 6);
    list.Number(4, 2, "UpdateSequenceOffset");
    list.Number(6, 2, "UpdateSequenceCount");
    list.Number(8, 8, "LogFileSequenceNumber");
    // The field covers the entire array, but its text is limited to 16 bytes: a 4096-byte record
    // has a count of 9, so 18 bytes are covered and 16 written out.
    if (usaCount > 0)
        list.Add(usaOffset, 2u * usaCount, "UpdateSequenceArray", HexBytes(record, usaOffset, std::min<std::size_t>(2u * usaCount, 16)));
}

// Neither finding stops the decoding, and a record can have both. They carry decoded.firstSector,
// which must be set before the call.
void AddFindings(CDecoded& decoded, const CNtfsRecordInfo& info, const std::string& id)
{
    if (info.fixupMismatch)
        decoded.findings.push_back({id, decoded.firstSector, CResources::String(kTextRecordTorn), std::nullopt});
    if (info.damaged)
        decoded.findings.push_back({id, decoded.firstSector, CResources::String(kTextRecordDamaged), std::nullopt});
}

// The record that begins at `sector`, raw, with its multi-sector header and the findings the
// parser makes, and what else the parser found in it.
struct CRecord
{
    CDecoded decoded;
    CNtfsRecordInfo info;
};

// Gives nothing when a read fails, the signature is not that of `type`, the header is out of range
// or the parser rejects the bytes. A torn or damaged record still comes back, with findings.
std::optional<CRecord> ReadRecord(CStructureReader& reader, std::uint64_t sector, NtfsRecordType type,
                                  const char* id, unsigned title)
{
    const auto first = reader.Sector(sector);
    if (!first || RecordTypeOf(*first) != type)
        return std::nullopt;
    const std::optional<std::uint32_t> size = Ntfs::RecordSizeBytes(*first);
    if (!size)
        return std::nullopt;
    // Only the header tells how far the record extends, so the first sector is read on its own
    // before the full range.
    auto bytes = reader.Sectors(sector, Ntfs::RecordSectors(*size, reader.Facts().sectorSize));
    if (!bytes)
        return std::nullopt;
    // Drops what follows the record in its last sector: a 1024-byte record on 4096-byte sectors
    // loses 3072 bytes here.
    bytes->resize(*size);
    CRecord record;
    record.info = Ntfs::ParseRecord(*bytes);
    if (!record.info.IsRecord())
        return std::nullopt;
    record.decoded.id = id;
    record.decoded.title = CResources::String(title);
    record.decoded.firstSector = sector;
    // Has to come after ParseRecord, which reads *bytes, and before the field builder, which works
    // on decoded.bytes.
    record.decoded.bytes = std::move(*bytes);
    CFieldBuilder list(record.decoded.bytes, record.decoded.fields);
    AddMultiSectorHeader(list, record.decoded.bytes);
    AddFindings(record.decoded, record.info, record.decoded.id);
    return record;
}

// Checks the signature and the update-sequence header only, without reading further; DecodeFile
// repeats both tests on the sector it reads.
bool RecogniseFile(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return RecordTypeOf(bytes) == kFileRecord && Ntfs::RecordSizeBytes(bytes).has_value();
}

bool RecogniseIndex(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return RecordTypeOf(bytes) == kIndexRecord && Ntfs::RecordSizeBytes(bytes).has_value();
}

// Bits other than 0x1 and 0x2 appear only in the hexadecimal value; with flags 3 both words follow
// it.
QString FileFlagsText(std::uint16_t flags)
{
    QString text = HexValue(flags, 4);
    if (flags & 0x1)
        text += ' ' + CResources::String(kTextInUse);
    if (flags & 0x2)
        text += ' ' + CResources::String(kTextDirectory);
    return text;
}

std::optional<CDecoded> DecodeFile(CStructureReader& reader, std::uint64_t sector)
{
    std::optional<CRecord> record = ReadRecord(reader, sector, kFileRecord, "ntfs-file", kTextNtfsFile);
    if (!record)
        return std::nullopt;
    CDecoded& decoded = record->decoded;
    const Bytes bytes = decoded.bytes;
    CFieldBuilder list(bytes, decoded.fields);
    // RecordSizeBytes gives at least 512 bytes (a count of 2), so these fixed offsets lie inside
    // the record.
    list.Number(16, 2, "SequenceNumber");
    list.Number(18, 2, "HardLinkCount");
    list.Number(20, 2, "FirstAttributeOffset");
    list.Add(22, 2, "Flags", FileFlagsText(Le<std::uint16_t>(bytes, 22)));
    list.Number(24, 4, "BytesInUse");
    list.Number(28, 4, "BytesAllocated");
    list.Add(32, 8, "BaseFileRecord", ReferenceText(Le<std::uint64_t>(bytes, 32)));
    list.Number(40, 2, "NextAttributeId");
    list.Number(44, 4, "MftRecordNumber");
    // The attributes the parser collects, named by their type and counted within it:
    // "$FILE_NAME[2].FileName".
    std::map<std::uint32_t, int> seen;
    for (const CNtfsEntry& entry : record->info.entries) {
        const auto at = static_cast<std::uint32_t>(entry.offset);
        const QString type = AttributeTypeText(entry.type);
        // Numbering starts at 1 and runs separately for each type: a $DATA after two $FILE_NAME
        // attributes is "$DATA[1].", not "$DATA[3].".
        const std::string prefix = type.section(QLatin1Char(' '), 1).toStdString() + "[" +
                                   std::to_string(++seen[entry.type]) + "].";
        CFieldBuilder attribute(bytes, decoded.fields, at, prefix);
        attribute.Add(0, 4, "Type", type);
        attribute.Number(4, 4, "Length");
        attribute.Add(8, 1, "NonResident", entry.resident ? QStringLiteral("0") : QStringLiteral("1"));
        // The 16-bit value offset at 0x14, counted from the attribute's start, exists only in the
        // resident form; a non-resident attribute holds other data there.
        if (entry.type == Ntfs::kFileName && entry.resident)
            AddFileName(attribute, Le<std::uint16_t>(bytes, at + 0x14), entry);
    }
    return std::move(record->decoded);
}

// Same course as DecodeFile, but an entry has no type to be named by, so one running number serves
// them all.
std::optional<CDecoded> DecodeIndex(CStructureReader& reader, std::uint64_t sector)
{
    std::optional<CRecord> record = ReadRecord(reader, sector, kIndexRecord, "ntfs-indx", kTextNtfsIndex);
    if (!record)
        return std::nullopt;
    CDecoded& decoded = record->decoded;
    const Bytes bytes = decoded.bytes;
    CFieldBuilder list(bytes, decoded.fields);
    list.Number(16, 8, "IndexBlockVcn");
    list.Number(0x18, 4, "EntriesOffset");
    list.Number(0x1C, 4, "IndexLength");
    list.Number(0x20, 4, "AllocatedSize");
    list.Hex(0x24, 1, "IndexFlags");
    int n = 0;
    for (const CNtfsEntry& entry : record->info.entries) {
        // Entries without a name are counted too, so Entry[3] is the third entry in the record and
        // not necessarily the third name.
        CFieldBuilder item(bytes, decoded.fields, static_cast<std::uint32_t>(entry.offset),
                           "Entry[" + std::to_string(++n) + "].");
        item.Add(0, 8, "FileReference", ReferenceText(Le<std::uint64_t>(bytes, entry.offset)));
        item.Number(8, 2, "Length");
        item.Number(10, 2, "KeyLength");
        item.Hex(12, 2, "Flags");
        // The key begins 0x10 bytes into the entry, after the fields above. An entry without a
        // readable name, such as one with no key, keeps just those fields.
        if (entry.name)
            AddFileName(item, 0x10, entry);
    }
    return std::move(record->decoded);
}

} // namespace

// These constants are visible to other sources only because the included header declares them
// extern; a namespace-scope const is otherwise local to its source. The ids repeat the ones the
// decoders give their records.
const CModule kNtfsFileModule{"ntfs-file", RecogniseFile, DecodeFile, nullptr};
const CModule kNtfsIndexModule{"ntfs-indx", RecogniseIndex, DecodeIndex, nullptr};

} // namespace Structure
