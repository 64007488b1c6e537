// The record-type test of a sector: which NTFS record, if any, begins in it. Shared by the
// record search and the record information tool. Window-free.
#pragma once

#include <cstdint>
#include <span>

enum class NtfsRecordType : std::uint8_t
{
    None = 0,  // anything else
    File = 1,  // "FILE": a file record of the master file table
    Index = 2, // "INDX": an index record of a directory (or another index)
};

// The type of the record that `bytes` (the first bytes of a sector) begin; None when fewer
// than four bytes are given.
constexpr NtfsRecordType NtfsRecordTypeOf(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return NtfsRecordType::None;
    const auto starts = [&](const char (&signature)[5]) {
        for (int i = 0; i < 4; ++i)
            if (bytes[i] != static_cast<std::uint8_t>(signature[i]))
                return false;
        return true;
    };
    if (starts("FILE"))
        return NtfsRecordType::File;
    if (starts("INDX"))
        return NtfsRecordType::Index;
    return NtfsRecordType::None;
}
