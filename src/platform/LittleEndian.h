// Bounds-checked little-endian reads of on-disk fields, for every parser of disk structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The little-endian value of sizeof(T) bytes at `offset`; nothing when the field does not fit.
template <typename T>
std::optional<T> ReadLe(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t n = 0; n < sizeof(T); ++n)
        value |= static_cast<std::uint64_t>(bytes[offset + n]) << (8 * n);
    return static_cast<T>(value);
}
