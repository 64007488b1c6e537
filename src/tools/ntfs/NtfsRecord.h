// NTFS file records ("FILE", entries of the master file table) and index records ("INDX",
// blocks of a directory's index): their size from the header, the update-sequence fix-up,
// the attribute and index-entry walks, the file names and times they hold. Window-free, and
// the same code for the view's tool, the command line, the tests and the fuzzer.
//
// Every read goes through the bounds-checked little-endian readers below: a field that does
// not lie inside the record is never read, it is reported as missing and marks the record
// damaged. "Could not read" (a device error) is kept apart from "damaged" (bytes that do not
// make a sound record) and from "not a record".
#pragma once

#include "tools/ntfs/NtfsRecordType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CSectorDevice;

namespace Ntfs {

// Little-endian reads of the `width` bytes at `offset`; nothing when any of them lies
// outside `bytes`.
std::optional<std::uint8_t> ReadU8(std::span<const std::uint8_t> bytes, std::size_t offset);
std::optional<std::uint16_t> ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::optional<std::uint32_t> ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::optional<std::uint64_t> ReadU64(std::span<const std::uint8_t> bytes, std::size_t offset);

// The update sequence protects each 512-byte stride of a record, whatever the sector size.
inline constexpr std::size_t kFixupStrideBytes = 512;

// Attribute types collected by the FILE walk, and the end marker.
inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kFileName = 0x30;
inline constexpr std::uint32_t kSecurityDescriptor = 0x50;
inline constexpr std::uint32_t kData = 0x80;
inline constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

// The four times of $STANDARD_INFORMATION and $FILE_NAME, in their on-disk order.
enum TimeIndex : int { kCreation = 0, kAltered = 1, kChanged = 2, kRead = 3 };
inline constexpr int kTimeCount = 4;
// FILETIME values (100-nanosecond units since 1601-01-01 00:00 UTC); nothing for a time
// that does not lie inside the record.
using Times = std::array<std::optional<std::uint64_t>, kTimeCount>;

}  // namespace Ntfs

// One collected attribute of a FILE record ($FILE_NAME, $SECURITY_DESCRIPTOR, $DATA), or one
// index entry of an INDX record, in record order.
struct CNtfsEntry
{
    std::uint32_t type = 0;     // attribute type; Ntfs::kFileName for an index entry
    std::size_t offset = 0;     // of the attribute or entry, from the record's first byte
    bool resident = true;       // a non-resident attribute has no value in the record
    // The file name ($FILE_NAME value or index key) as stored, UTF-16; nothing when the entry
    // holds none or its name does not lie inside its value or key.
    std::optional<std::u16string> name;
    Ntfs::Times times;          // of the $FILE_NAME value or key
};

// What a record holds, parsed from a fixed-up copy of its bytes.
struct CNtfsRecordInfo
{
    NtfsRecordType type = kNoRecord;
    std::uint32_t sizeBytes = 0;        // (update sequence count - 1) x 512
    // A stride's check word differed from the update sequence number: the record was torn
    // (a write interrupted) or damaged. The record is shown anyway.
    bool fixupMismatch = false;
    // A field lay outside the record or outside its attribute, entry, value or key, or the
    // walk found no end: the entries stop at the damage (those before it are kept).
    bool damaged = false;
    // FILE: the times of the first resident $STANDARD_INFORMATION; INDX: none (not used).
    Ntfs::Times headerTimes;
    std::vector<CNtfsEntry> entries;

    bool IsRecord() const { return type != kNoRecord; }
    // The entries that hold a file name, in record order: the rows of the names list.
    std::vector<const CNtfsEntry*> NameEntries() const;
    // The name of the first collected entry of a FILE record when it is a $FILE_NAME;
    // nothing otherwise (an index record's first entry names a child, not the record).
    std::optional<std::u16string> FirstFileName() const;
};

namespace Ntfs {

// The size in bytes of the record that `firstBytes` (at least the first 512 bytes of a
// sector) begins: (update sequence count - 1) x 512. Nothing when they begin no record or the
// update sequence is out of range: count below 2, odd offset, or the array not inside the
// first stride before its check word.
std::optional<std::uint32_t> RecordSizeBytes(std::span<const std::uint8_t> firstBytes);

// Parses a record: `record` holds at least RecordSizeBytes bytes (more are ignored). The
// fix-up is applied to a copy. A record whose header is out of range or that is shorter than
// its header says is no record (type kNoRecord).
CNtfsRecordInfo ParseRecord(std::span<const std::uint8_t> record);

// A copy of the record that `record` begins (RecordSizeBytes of its bytes) with the update
// sequence applied: each stride's check word replaced by the bytes the array keeps for it.
// Nothing when it begins no record or is shorter than its header says. `mismatch`, when
// given, says whether a check word differed from the update sequence number.
std::optional<std::vector<std::uint8_t>> FixedUp(std::span<const std::uint8_t> record, bool* mismatch = nullptr);

// The sectors a record of `sizeBytes` covers: rounded up to whole sectors.
std::uint64_t RecordSectors(std::uint32_t sizeBytes, std::uint32_t bytesPerSector);

enum class LoadStatus
{
    Loaded,     // a record: `info` holds it
    NoRecord,   // the sector begins no record, its header is out of range, or the record
                // would run past the end of the device
    Unreadable, // the device failed to give the sector or the record (`error` is its errno)
};

struct CRecordLoad
{
    LoadStatus status = LoadStatus::NoRecord;
    int error = 0;
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;  // sectors of the device the record covers
    CNtfsRecordInfo info;

    std::uint64_t LastSector() const { return firstSector + (sectorCount ? sectorCount - 1 : 0); }
};

// Reads and parses the record that begins at `sector` of `device` (sectors of
// `bytesPerSector` bytes). `shown` may hold the sector's bytes already read (the view's
// buffer): a sector that begins no record then costs no read at all, and a record that fits
// in it no second one. A read that fails is logged (sectorix.tools). Blocks for the reads; any
// thread, one handle per thread.
CRecordLoad LoadRecord(CSectorDevice& device, std::uint32_t bytesPerSector, std::uint64_t sector,
                       std::span<const std::uint8_t> shown = {});

// Calendar parts of a FILETIME, UTC.
struct CFileTimeParts
{
    int year = 1601;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t ticks = 0;  // 100-nanosecond units within the second
};

// Nothing past 30827-12-31 23:59:59.9999999, the last time the system's calendar conversion
// represents.
std::optional<CFileTimeParts> SplitFileTime(std::uint64_t fileTime);
// "YYYY-MM-DD HH:MM:SS.fffffff"; nothing when SplitFileTime gives nothing.
std::optional<std::string> FileTimeIsoText(std::uint64_t fileTime);

// A name made fit to show as one line of plain text: control characters become their
// visible symbols (U+2400 ...), unpaired surrogates U+FFFD; everything else is kept.
std::u16string DisplayName(std::u16string_view name);

}  // namespace Ntfs
