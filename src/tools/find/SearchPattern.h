// The search pattern in its two forms, Windows-1252 bytes and UTF-16 units, as the search
// text field keeps them in step, and the text rules of that field (hexadecimal grouping,
// text limits). Window-free.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct CSearchPatterns
{
    static constexpr int kMaxLength = 30;

    // Both zero-terminated after their lengths.
    std::array<std::uint8_t, kMaxLength + 1> ascii{};
    std::array<char16_t, kMaxLength + 1> unicode{};
    int asciiLength = 0;    // bytes
    int unicodeLength = 0;  // units

    // Typed text: its first 30 UTF-16 units, and their Windows-1252 form ('?' for a unit the
    // code page cannot write).
    static CSearchPatterns FromText(const QString& text);
    // Hexadecimal digits (spaces ignored): 2-digit groups into bytes (`unicode` false) or
    // 4-digit groups into units; an incomplete last group waits for its digits. The other
    // form is the code-page conversion of each value; both lengths are the number of values.
    // Any character that is not a hexadecimal digit gives an empty pattern.
    static CSearchPatterns FromHex(const QString& text, bool unicode);

    // What the field shows: the 8-bit form (`unicode` false) or the UTF-16 one, as text or
    // as upper-case hexadecimal digits without spaces.
    QString Display(bool hex, bool unicode) const;
};

// What keeps hexadecimal digits (spaces ignored) from being a whole pattern where nothing
// typed may be dropped or cut, as on the command line: every 2-digit group (`unicode`
// false) or 4-digit group must make one value, and there must be 1 to 30 of them.
enum class HexPatternFault { None, NotADigit, Empty, IncompleteGroup, TooLong };
HexPatternFault CheckHexPattern(const QString& text, bool unicode);

// Pattern bytes read as UTF-8, a leading byte-order mark kept as the character it is;
// nothing when they are not valid UTF-8.
std::optional<QString> PatternFromUtf8(std::string_view bytes);

// The text limit of the field: 30 characters of text; in hexadecimal 90 for bytes (2-digit
// groups and a space between), 150 for units (4-digit groups).
int SearchTextLimit(bool hex, bool unicode);

struct CHexLayout
{
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;
};

// Regroups hexadecimal input: spaces dropped, letters upper-cased, a space before every
// group of `groupDigits` characters but the first; the selection stays on the same digits.
CHexLayout FormatHex(const QString& text, int groupDigits, int selectionStart, int selectionEnd);
