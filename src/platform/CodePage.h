// The 8-bit code page of the program: Windows-1252, the ANSI code page the dump,
// the search patterns and the 8-bit settings values are read and written in.
#pragma once

#include <cstdint>
#include <optional>

namespace CodePage {

// The UTF-16 unit a byte stands for. Every byte has one: the five codes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control of the same value, as the system's own conversion does.
char16_t ToUnicode(std::uint8_t byte);

// The byte for a UTF-16 unit, or nothing when the code page cannot write it.
std::optional<std::uint8_t> FromUnicode(char16_t unit);

// Upper case of a byte in this code page (a-z, the accented letters, œ, š, ž, ÿ).
std::uint8_t ToUpper(std::uint8_t byte);

// Whether the code page classes the byte as a letter.
bool IsAlpha(std::uint8_t byte);

}  // namespace CodePage
