/*
 * Translates single bytes to UTF-16 units and back, and classes and upper-cases them without
 * asking a locale. Both directions share one 32-entry table for 0x80 to 0x9F; outside that range
 * byte and unit have the same value.
 */
#include "platform/CodePage.h"

#include <array>

namespace CodePage {
namespace {

// 0x80 to 0x9F: the only range where Windows-1252 differs from Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char16_t ToUnicode(std::uint8_t byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighControls[byte - 0x80];
    return byte;
}

std::optional<std::uint8_t> FromUnicode(char16_t unit)
{
    // Units 0x80 to 0x9F are left to the table search: 0x81 stands there as itself, while 0x80
    // does not and gives nothing, as byte 0x80 means 0x20AC.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<std::uint8_t>(unit);
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == unit)
            return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

bool IsAlpha(std::uint8_t byte)
{
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
        return true;
    switch (byte) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E:
    case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
        return true;
    default:
        return byte >= 0xC0 && byte != 0xD7 && byte != 0xF7;
    }
}

std::uint8_t ToUpper(std::uint8_t byte)
{
    if (byte >= 'a' && byte <= 'z')
        return static_cast<std::uint8_t>(byte - 0x20);
    if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7)
        return static_cast<std::uint8_t>(byte - 0x20);
    // These pairs are not 0x20 apart. Letters without a capital here, such as 0xB5 and 0xDF, come
    // back unchanged.
    switch (byte) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return byte;
    }
}

}  // namespace CodePage
