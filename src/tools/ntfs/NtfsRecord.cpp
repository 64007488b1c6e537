#include "tools/ntfs/NtfsRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Ntfs {
namespace {

using Bytes = std::span<const std::uint8_t>;

template <class Value>
std::optional<Value> ReadLittleEndian(Bytes bytes, std::size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Value))
        return std::nullopt;
    Value value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i)
        value |= static_cast<Value>(static_cast<Value>(bytes[offset + i]) << (8 * i));
    return value;
}

// The bytes [offset, offset + length) of `bytes`; nothing when they do not all lie inside.
std::optional<Bytes> Slice(Bytes bytes, std::uint64_t offset, std::uint64_t length)
{
    if (offset > bytes.size() || bytes.size() - offset < length)
        return std::nullopt;
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Multi-sector header, common to FILE and INDX records.
constexpr std::size_t kUpdateSequenceOffset = 0x04; // u16: offset of the update sequence array
constexpr std::size_t kUpdateSequenceCount = 0x06;  // u16: entries of the array (1 + strides)

// FILE record header.
constexpr std::size_t kFirstAttributeOffset = 0x14; // u16: offset of the first attribute

// Attribute header.
constexpr std::size_t kAttributeType = 0x00;        // u32
constexpr std::size_t kAttributeLength = 0x04;      // u32: whole attribute, header included
constexpr std::size_t kAttributeNonResident = 0x08; // u8: 0 resident, 1 non-resident
constexpr std::size_t kResidentValueLength = 0x10;  // u32
constexpr std::size_t kResidentValueOffset = 0x14;  // u16: from the attribute's first byte
constexpr std::uint32_t kSmallestAttribute = 0x18;  // a resident header; non-resident are longer

// $STANDARD_INFORMATION and $FILE_NAME values.
constexpr std::size_t kStandardTimes = 0x00;        // 4 x u64: creation, altered, changed, read
constexpr std::size_t kFileNameTimes = 0x08;        // 4 x u64, after the parent reference
constexpr std::size_t kFileNameLength = 0x40;       // u8: name length in UTF-16 units
constexpr std::size_t kFileNameChars = 0x42;        // UTF-16 name

// INDX record: the index header at 0x18; its offsets count from the index header.
constexpr std::size_t kIndexHeader = 0x18;
constexpr std::size_t kIndexFirstEntry = 0x00;      // u32: offset of the first entry
constexpr std::size_t kIndexBytesInUse = 0x04;      // u32: end of the last entry

// Index entry.
constexpr std::size_t kEntryLength = 0x08;          // u16: whole entry
constexpr std::size_t kEntryKeyLength = 0x0A;       // u16
constexpr std::size_t kEntryFlags = 0x0C;           // u16
constexpr std::size_t kEntryKey = 0x10;             // the key: a $FILE_NAME value in a directory
constexpr std::uint16_t kEntryIsLast = 0x02;        // the end entry of the node: no key

Times ReadTimes(Bytes value, std::size_t offset)
{
    Times times;
    for (int k = 0; k < kTimeCount; ++k)
        times[k] = ReadU64(value, offset + 8 * static_cast<std::size_t>(k));
    return times;
}

// The name of a $FILE_NAME value (or index key); nothing when it does not fit inside.
std::optional<std::u16string> ReadFileName(Bytes value)
{
    const std::optional<std::uint8_t> length = ReadU8(value, kFileNameLength);
    if (!length)
        return std::nullopt;
    const std::optional<Bytes> chars = Slice(value, kFileNameChars, 2u * *length);
    if (!chars)
        return std::nullopt;
    std::u16string name(*length, u'\0');
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>(*ReadU16(*chars, 2 * i));
    return name;
}

// The value of a resident attribute, which must lie inside the attribute.
std::optional<Bytes> ResidentValue(Bytes attribute)
{
    const std::optional<std::uint32_t> length = ReadU32(attribute, kResidentValueLength);
    const std::optional<std::uint16_t> offset = ReadU16(attribute, kResidentValueOffset);
    if (!length || !offset)
        return std::nullopt;
    return Slice(attribute, *offset, *length);
}

// Walks the attributes from the header's own first-attribute offset to the end marker.
void WalkAttributes(Bytes record, CNtfsRecordInfo& info)
{
    bool standardInformationSeen = false;
    std::optional<std::uint16_t> first = ReadU16(record, kFirstAttributeOffset);
    std::uint64_t offset = first.value_or(0);
    while (true) {
        const std::optional<std::uint32_t> type = ReadU32(record, static_cast<std::size_t>(offset) + kAttributeType);
        if (!type) {
            info.damaged = true; // no end marker inside the record
            return;
        }
        if (*type == kEndMarker)
            return;
        const std::optional<std::uint32_t> length = ReadU32(record, static_cast<std::size_t>(offset) + kAttributeLength);
        const std::optional<Bytes> attribute =
            length && *length >= kSmallestAttribute ? Slice(record, offset, *length) : std::nullopt;
        if (!attribute) {
            info.damaged = true; // a zero or short length, or an attribute past the record
            return;
        }
        const bool resident = ReadU8(*attribute, kAttributeNonResident).value_or(1) == 0;
        const std::optional<Bytes> value = resident ? ResidentValue(*attribute) : std::nullopt;
        if (resident && !value)
            info.damaged = true;

        if (*type == kStandardInformation && !standardInformationSeen && value) {
            standardInformationSeen = true;
            info.headerTimes = ReadTimes(*value, kStandardTimes);
        } else if (*type == kFileName || *type == kSecurityDescriptor || *type == kData) {
            CNtfsEntry entry;
            entry.type = *type;
            entry.offset = static_cast<std::size_t>(offset);
            entry.resident = resident;
            if (*type == kFileName && value) {
                entry.times = ReadTimes(*value, kFileNameTimes);
                entry.name = ReadFileName(*value);
                if (!entry.name)
                    info.damaged = true;
            }
            info.entries.push_back(std::move(entry));
        }
        offset += *length;
    }
}

// Walks the entries of the index header up to the end entry or the bytes in use.
void WalkIndexEntries(Bytes record, CNtfsRecordInfo& info)
{
    const std::optional<std::uint32_t> first = ReadU32(record, kIndexHeader + kIndexFirstEntry);
    const std::optional<std::uint32_t> inUse = ReadU32(record, kIndexHeader + kIndexBytesInUse);
    if (!first || !inUse) {
        info.damaged = true;
        return;
    }
    std::uint64_t end = kIndexHeader + std::uint64_t{*inUse};
    if (end > record.size()) {
        info.damaged = true;
        end = record.size();
    }
    const Bytes used = record.first(static_cast<std::size_t>(end));
    std::uint64_t offset = kIndexHeader + std::uint64_t{*first};
    while (true) {
        if (offset > used.size()) {
            info.damaged = true;
            return;
        }
        const std::size_t at = static_cast<std::size_t>(offset);
        const std::optional<std::uint16_t> length = ReadU16(used, at + kEntryLength);
        const std::optional<std::uint16_t> flags = ReadU16(used, at + kEntryFlags);
        if (!length || !flags) {
            info.damaged = true; // no end entry inside the bytes in use
            return;
        }
        if (*flags & kEntryIsLast)
            return;
        const std::optional<Bytes> entryBytes = *length >= kEntryKey ? Slice(used, offset, *length) : std::nullopt;
        if (!entryBytes) {
            info.damaged = true;
            return;
        }
        CNtfsEntry entry;
        entry.type = kFileName;
        entry.offset = static_cast<std::size_t>(offset);
        const std::uint16_t keyLength = *ReadU16(*entryBytes, kEntryKeyLength);
        if (const std::optional<Bytes> key = Slice(*entryBytes, kEntryKey, keyLength)) {
            // Indexes other than a directory's ($Secure, $ObjId ...) have keys that are no
            // file name: such an entry gives no row.
            if (key->size() >= kFileNameChars) {
                entry.times = ReadTimes(*key, kFileNameTimes);
                entry.name = ReadFileName(*key);
                if (!entry.name)
                    info.damaged = true;
            }
        } else {
            info.damaged = true;
        }
        info.entries.push_back(std::move(entry));
        offset += *length;
    }
}

}  // namespace

std::optional<std::uint8_t> ReadU8(Bytes bytes, std::size_t offset)
{
    return ReadLittleEndian<std::uint8_t>(bytes, offset);
}

std::optional<std::uint16_t> ReadU16(Bytes bytes, std::size_t offset)
{
    return ReadLittleEndian<std::uint16_t>(bytes, offset);
}

std::optional<std::uint32_t> ReadU32(Bytes bytes, std::size_t offset)
{
    return ReadLittleEndian<std::uint32_t>(bytes, offset);
}

std::optional<std::uint64_t> ReadU64(Bytes bytes, std::size_t offset)
{
    return ReadLittleEndian<std::uint64_t>(bytes, offset);
}

std::optional<std::uint32_t> RecordSizeBytes(Bytes firstBytes)
{
    if (RecordTypeOf(firstBytes) == kNoRecord)
        return std::nullopt;
    const std::optional<std::uint16_t> arrayOffset = ReadU16(firstBytes, kUpdateSequenceOffset);
    const std::optional<std::uint16_t> count = ReadU16(firstBytes, kUpdateSequenceCount);
    if (!arrayOffset || !count || *count < 2 || *arrayOffset % 2 != 0)
        return std::nullopt;
    // The array is read before the fix-up, so it must lie before the first check word.
    if (std::uint32_t{*arrayOffset} + 2u * *count > kFixupStrideBytes - 2)
        return std::nullopt;
    return static_cast<std::uint32_t>((*count - 1u) * kFixupStrideBytes);
}

std::optional<std::vector<std::uint8_t>> FixedUp(Bytes record, bool* mismatch)
{
    const std::optional<std::uint32_t> size = RecordSizeBytes(record);
    if (!size || record.size() < *size)
        return std::nullopt;
    std::vector<std::uint8_t> copy(record.begin(), record.begin() + *size);
    const Bytes bytes(copy);

    // Fix-up: the last two bytes of every stride hold the update sequence number; the array
    // keeps the bytes that belong there.
    // Each check word is read before it is replaced, and the array lies in none of them.
    const std::uint16_t arrayOffset = *ReadU16(bytes, kUpdateSequenceOffset);
    const std::uint16_t count = *ReadU16(bytes, kUpdateSequenceCount);
    const std::uint16_t sequenceNumber = *ReadU16(bytes, arrayOffset);
    std::vector<std::uint16_t> saved(count);
    for (std::size_t i = 1; i < count; ++i)
        saved[i] = *ReadU16(bytes, arrayOffset + 2 * i);
    bool differs = false;
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t checkWord = i * kFixupStrideBytes - 2;
        if (*ReadU16(bytes, checkWord) != sequenceNumber)
            differs = true;
        copy[checkWord] = static_cast<std::uint8_t>(saved[i] & 0xFF);
        copy[checkWord + 1] = static_cast<std::uint8_t>(saved[i] >> 8);
    }
    if (mismatch)
        *mismatch = differs;
    return copy;
}

CNtfsRecordInfo ParseRecord(Bytes record)
{
    CNtfsRecordInfo info;
    bool mismatch = false;
    const std::optional<std::vector<std::uint8_t>> copy = FixedUp(record, &mismatch);
    if (!copy)
        return info;
    const Bytes bytes(*copy);
    info.fixupMismatch = mismatch;
    info.type = RecordTypeOf(bytes);
    info.sizeBytes = static_cast<std::uint32_t>(copy->size());
    if (info.type == kFileRecord)
        WalkAttributes(bytes, info);
    else
        WalkIndexEntries(bytes, info);
    return info;
}

std::uint64_t RecordSectors(std::uint32_t sizeBytes, std::uint32_t bytesPerSector)
{
    if (bytesPerSector == 0)
        return 0;
    return (std::uint64_t{sizeBytes} + bytesPerSector - 1) / bytesPerSector;
}

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86'400;

std::chrono::sys_days Epoch1601()
{
    return std::chrono::sys_days(std::chrono::year(1601) / std::chrono::January / 1);
}

std::uint64_t LastRepresentableTicks()
{
    const auto end = std::chrono::sys_days(std::chrono::year(30828) / std::chrono::January / 1);
    return static_cast<std::uint64_t>((end - Epoch1601()).count()) * kTicksPerDay - 1;
}

}  // namespace

std::optional<CFileTimeParts> SplitFileTime(std::uint64_t fileTime)
{
    if (fileTime > LastRepresentableTicks())
        return std::nullopt;
    const std::uint64_t days = fileTime / kTicksPerDay;
    const std::uint64_t inDay = fileTime % kTicksPerDay;
    const std::chrono::year_month_day date(Epoch1601() + std::chrono::days(static_cast<std::int64_t>(days)));
    const std::uint64_t seconds = inDay / kTicksPerSecond;
    CFileTimeParts parts;
    parts.year = static_cast<int>(date.year());
    parts.month = static_cast<unsigned>(date.month());
    parts.day = static_cast<unsigned>(date.day());
    parts.hour = static_cast<unsigned>(seconds / 3600);
    parts.minute = static_cast<unsigned>(seconds / 60 % 60);
    parts.second = static_cast<unsigned>(seconds % 60);
    parts.ticks = static_cast<std::uint32_t>(inDay % kTicksPerSecond);
    return parts;
}

std::optional<std::string> FileTimeIsoText(std::uint64_t fileTime)
{
    const std::optional<CFileTimeParts> parts = SplitFileTime(fileTime);
    if (!parts)
        return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%07u", parts->year, parts->month, parts->day,
                  parts->hour, parts->minute, parts->second, static_cast<unsigned>(parts->ticks));
    return std::string(text);
}

std::u16string DisplayName(std::u16string_view name)
{
    constexpr char16_t kControlPictures = 0x2400;
    constexpr char16_t kDeletePicture = 0x2421;
    constexpr char16_t kReplacement = 0xFFFD;
    std::u16string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit < 0x20) {
            shown += static_cast<char16_t>(kControlPictures + unit);
        } else if (unit == 0x7F) {
            shown += kDeletePicture;
        } else if (unit >= 0x80 && unit < 0xA0) {
            shown += kReplacement;
        } else if (high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            shown += unit;
            shown += name[++i];
        } else if (high || low) {
            shown += kReplacement;
        } else {
            shown += unit;
        }
    }
    return shown;
}

}  // namespace Ntfs

std::vector<const CNtfsEntry*> CNtfsRecordInfo::NameEntries() const
{
    std::vector<const CNtfsEntry*> rows;
    for (const CNtfsEntry& entry : entries)
        if (entry.name)
            rows.push_back(&entry);
    return rows;
}

std::optional<std::u16string> CNtfsRecordInfo::FirstFileName() const
{
    if (type != kFileRecord || entries.empty() || entries.front().type != Ntfs::kFileName)
        return std::nullopt;
    return entries.front().name;
}
