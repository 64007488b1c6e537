// Helpers of the structure modules: bounds-checked little-endian reads over a structure's
// bytes, and a builder that appends decoded fields to a table.
#pragma once

#include "disk/structure/Structure.h"
#include "platform/LittleEndian.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Structure {

using ::ReadLe;

// The little-endian value of sizeof(T) bytes at `offset` (ReadLe), 0 when it does not fit (for
// fields a caller has already bounded).
template <typename T>
T Le(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return ReadLe<T>(bytes, offset).value_or(T{});
}

// A GUID stored as the GPT and most Microsoft structures store it (first three groups little
// endian), written as sfdisk and blkid write it: upper-case hex, 8-4-4-4-12. Empty when the 16
// bytes do not fit.
QString GuidText(std::span<const std::uint8_t> bytes, std::size_t offset);
// `length` bytes as hex digits, two a byte, in the order they lie ("55 AA" → "55AA").
QString HexBytes(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length);
// "0x" and `value` in upper-case hex, at least `digits` digits.
QString HexValue(std::uint64_t value, int digits);

// Appends the fields of one structure (or of one entry in it: `base` is the entry's offset in
// the structure, `prefix` its name, "Partition[2]."). Each call bounds its field against the
// bytes and adds nothing for a field that does not fit.
class CFieldBuilder
{
public:
    CFieldBuilder(std::span<const std::uint8_t> bytes, std::vector<CField>& into, std::uint32_t base = 0,
                  std::string prefix = {});

    // An unsigned little-endian number of `length` bytes (1, 2, 4, 8), in decimal; its value,
    // 0 when it does not fit. `link` is given when the number points at a drive sector.
    std::uint64_t Number(std::uint32_t offset, std::uint32_t length, const char* name,
                         std::optional<std::uint64_t> link = std::nullopt);
    // The same in hex ("0x0000AA55").
    std::uint64_t Hex(std::uint32_t offset, std::uint32_t length, const char* name);
    // A field with a value decoded by the caller.
    void Add(std::uint32_t offset, std::uint32_t length, const char* name, QString value,
             std::optional<std::uint64_t> link = std::nullopt);

    bool Fits(std::uint32_t offset, std::uint32_t length) const;
    std::span<const std::uint8_t> Bytes() const { return m_bytes; }

private:
    std::span<const std::uint8_t> m_bytes; // the entry's bytes (from `base` on)
    std::vector<CField>& m_into;
    std::uint32_t m_base;
    std::string m_prefix;
};

} // namespace Structure
