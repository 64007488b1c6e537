// SHA-256 (FIPS 180-4) of a byte range, for the write records, without a library of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Sha256 {

// The 64 lower-case hexadecimal digits of the digest of `bytes`.
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace Sha256
