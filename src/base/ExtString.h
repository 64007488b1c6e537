// The string type of the program: a QString that loads string-table entries, formats
// 32- and 64-bit numbers and converts between bytes or 16-bit units and hexadecimal.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

class CExtString : public QString
{
public:
    CExtString() = default;
    explicit CExtString(unsigned stringId);
    CExtString(const char* text);
    CExtString(const QString& text);
    CExtString(char c, int repeat);
    CExtString(std::uint32_t value, int base, int width);

    // Replace the text by the number: base 10 gives decimal, any other base upper-case
    // hexadecimal. `width` is a minimum: shorter results are padded on the left with
    // blanks, or zeros with `zeroFill`; longer ones are never cut.
    CExtString& FormatNumber(std::uint32_t value, int base, int width, bool zeroFill = false);
    CExtString& FormatNumber64(std::uint64_t value, int base, int width, bool zeroFill = false);
    CExtString& FormatLargeInteger(std::uint32_t low, std::int32_t high, int base, int width, bool zeroFill = false);

    CExtString& Load(unsigned stringId);
    // Appends the separator, then the item (both, also on an empty text).
    CExtString& Append(const QString& item, const QString& separator);

    CExtString& SetYes();
    CExtString& SetNo();
    CExtString& SetMo();
    CExtString& SetKo();
    CExtString& SetDisk();
    CExtString& SetUnknown();

    // The text read as an unsigned decimal number (leading white space skipped, digits up
    // to the first other character, accumulated modulo 2^64); nothing without a digit.
    std::optional<std::uint64_t> ToUInt64() const;

    // `text` whole as an unsigned decimal number: digits only (no sign, no blank), at most
    // 2^64 - 1; nothing for anything else. What the command line takes for its numbers.
    static std::optional<std::uint64_t> ParseDecimal(std::string_view text);

    // Buffer helpers on 8-bit text. Each writes a terminating zero after its output.
    static int RemoveSpaces(char* text, int length);
    // The same on an array: a shared one is detached before the first write, an empty one
    // (whose data may be Qt's read-only empty text) is left alone; its size becomes the
    // new length.
    static int RemoveSpaces(QByteArray& text);
    static int BytesToHex(char* hex, const std::uint8_t* bytes, int count);
    static int HexToBytes(std::uint8_t* bytes, const char* hex, int length);
    static int WordsToHex(char* hex, const std::uint16_t* words, int count);
    static int HexToWords(std::uint16_t* words, const char* hex, int length);
};
