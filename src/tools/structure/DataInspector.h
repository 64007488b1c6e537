// The data inspector: what the bytes at the dump's caret read as, one row per reading
// (integers of 8 to 64 bits signed and unsigned, little and big endian, FILETIME, Unix time,
// DOS date and time, GUID as the structure fields write it, the Windows-1252 and the UTF-16
// character). Window-free: the
// structure pane shows the rows, the tests call it directly.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace DataInspector {

// One reading of the bytes at the caret.
struct CReading
{
    unsigned labelId = 0;       // string-table entry of the row's label
    std::uint32_t length = 0;   // bytes the reading takes from the caret
    QString value;              // empty when fewer than `length` bytes follow the caret,
                                // or the bytes are no valid value of that kind
    // The drive sector the value names, for the unsigned 32- and 64-bit readings whose value
    // is a sector of the drive (below `totalSectors`). Zero is no link: it fills every empty
    // area and, in a structure, means "none" more often than sector 0.
    std::optional<std::uint64_t> link;
};

// Every reading of `bytes` (the bytes from the caret to the end of the sector), in the
// pane's order. `totalSectors` is the drive's size, for the links.
std::vector<CReading> Inspect(std::span<const std::uint8_t> bytes, std::uint64_t totalSectors);

// The texts of the time readings, or nothing when the bytes are no such time.
// "YYYY-MM-DD HH:MM:SS" (FILETIME with its 7 fraction digits), UTC.
std::optional<QString> UnixTimeText(std::uint32_t seconds);
std::optional<QString> DosDateTimeText(std::uint16_t time, std::uint16_t date);

}  // namespace DataInspector
