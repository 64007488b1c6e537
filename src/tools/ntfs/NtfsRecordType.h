// The NTFS record type of a sector, from its first four bytes: "FILE" begins a file record
// (MFT entry), "INDX" an index record (directory block). Shared by the record information
// and the search. Window-free.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

enum NtfsRecordType : std::uint8_t
{
    kNoRecord = 0,
    kFileRecord = 1,
    kIndexRecord = 2,
};

// kFileRecord, kIndexRecord, or kNoRecord (also for fewer than four bytes).
inline NtfsRecordType RecordTypeOf(std::span<const std::uint8_t> sector)
{
    if (sector.size() < 4)
        return kNoRecord;
    if (std::memcmp(sector.data(), "FILE", 4) == 0)
        return kFileRecord;
    if (std::memcmp(sector.data(), "INDX", 4) == 0)
        return kIndexRecord;
    return kNoRecord;
}
