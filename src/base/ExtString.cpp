/*
 * Formats and parses numbers and converts to and from hexadecimal on top of QString. The number
 * formatters end in FormatNumber64 and the Set methods in Load; they replace the text and return
 * the object for chaining. The raw-pointer helpers write into memory the caller provides, which
 * must have room for the terminator as well. Hexadecimal is written in upper case and read in
 * either case.
 */
#include "base/ExtString.h"

#include "base/Resources.h"
#include "platform/CodePage.h"

namespace {

// String-table ids that the Set methods load.
enum : unsigned {
    kYes = 1200,
    kNo = 1201,
    kMo = 1202,
    kKo = 1203,
    kDisk = 1205,
    kUnknown = 1206,
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Value of a hexadecimal digit, letters of either case; -1 for anything else.
int HexDigitValue(char c)
{
    auto byte = static_cast<std::uint8_t>(c);
    // A letter beyond F, or any other one that IsAlpha accepts, still fails the range tests below.
    if (CodePage::IsAlpha(byte))
        byte = CodePage::ToUpper(byte);
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// Reads `length` digits as one number; -1 when one of them is not a digit.
long HexGroupValue(const char* hex, int length)
{
    // The callers pass 2 or 4 digits, so the value is at most 0xFFFF and cannot be confused with
    // the -1 of a failure.
    long value = 0;
    for (int i = 0; i < length; ++i) {
        const int digit = HexDigitValue(hex[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

CExtString::CExtString(unsigned stringId) : QString(CResources::String(stringId)) {}

CExtString::CExtString(const char* text) : QString(QString::fromUtf8(text)) {}

CExtString::CExtString(const QString& text) : QString(text) {}

// A negative count gives an empty text.
CExtString::CExtString(char c, int repeat) : QString(repeat > 0 ? repeat : 0, QLatin1Char(c)) {}

CExtString::CExtString(std::uint32_t value, int base, int width)
{
    FormatNumber(value, base, width);
}

CExtString& CExtString::FormatNumber(std::uint32_t value, int base, int width, bool zeroFill)
{
    return FormatNumber64(value, base, width, zeroFill);
}

CExtString& CExtString::FormatNumber64(std::uint64_t value, int base, int width, bool zeroFill)
{
    QString digits = QString::number(value, base == 10 ? 10 : 16).toUpper();
    // 255 in base 16 with width 4 gives "00FF" with zeroFill and two blanks before "FF" without
    // it.
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char(zeroFill ? '0' : ' ')));
    QString::operator=(digits);
    return *this;
}

CExtString& CExtString::FormatLargeInteger(std::uint32_t low, std::int32_t high, int base, int width, bool zeroFill)
{
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined. High 1 and low 2 give 4294967298.
    const std::uint64_t value = (std::uint64_t{static_cast<std::uint32_t>(high)} << 32) | low;
    return FormatNumber64(value, base, width, zeroFill);
}

CExtString& CExtString::Load(unsigned stringId)
{
    QString::operator=(CResources::String(stringId));
    return *this;
}

CExtString& CExtString::Append(const QString& item, const QString& separator)
{
    QString::append(separator);
    QString::append(item);
    return *this;
}

CExtString& CExtString::SetYes() { return Load(kYes); }
CExtString& CExtString::SetNo() { return Load(kNo); }
CExtString& CExtString::SetMo() { return Load(kMo); }
CExtString& CExtString::SetKo() { return Load(kKo); }
CExtString& CExtString::SetDisk() { return Load(kDisk); }
CExtString& CExtString::SetUnknown() { return Load(kUnknown); }

std::optional<std::uint64_t> CExtString::ToUInt64() const
{
    qsizetype pos = 0;
    while (pos < size() && at(pos).isSpace())
        ++pos;
    // The range test admits ASCII digits only, which the subtraction of '0' below relies on;
    // QChar::isDigit() would let in digits of other scripts. "12 MB" gives 12, "-5" gives nothing.
    if (pos == size() || !(at(pos) >= QLatin1Char('0') && at(pos) <= QLatin1Char('9')))
        return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < size() && at(pos) >= QLatin1Char('0') && at(pos) <= QLatin1Char('9'); ++pos)
        value = value * 10 + static_cast<std::uint64_t>(at(pos).unicode() - '0');
    return value;
}

std::optional<std::uint64_t> CExtString::ParseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since the product could wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits and gives 2^64 - 1; a digit 6 lowers the limit
        // to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Works in place: `kept` never passes `i`, so no character is overwritten before it is read. Only
// the blank itself is removed, not tabs. When there is none, the terminator lands at text[length],
// so the buffer needs length + 1 characters.
int CExtString::RemoveSpaces(char* text, int length)
{
    int kept = 0;
    for (int i = 0; i < length; ++i)
        if (text[i] != ' ')
            text[kept++] = text[i];
    text[kept] = '\0';
    return kept;
}

int CExtString::RemoveSpaces(QByteArray& text)
{
    if (text.isEmpty())
        return 0;
    // QByteArray keeps a byte for a terminator past its size, so the zero fits even when nothing
    // is removed.
    const int kept = RemoveSpaces(text.data(), static_cast<int>(text.size()));
    text.truncate(kept);
    return kept;
}

// `hex` needs 2 * count + 1 characters. The high half of a byte comes first: 0x3F gives "3F".
int CExtString::BytesToHex(char* hex, const std::uint8_t* bytes, int count)
{
    int written = 0;
    for (int i = 0; i < count; ++i) {
        hex[written++] = kHexDigits[bytes[i] >> 4];
        hex[written++] = kHexDigits[bytes[i] & 0x0F];
    }
    hex[written] = '\0';
    return written;
}

int CExtString::HexToBytes(std::uint8_t* bytes, const char* hex, int length)
{
    // An odd last digit is ignored: "12A" gives the single byte 0x12. `bytes` needs count + 1
    // elements, for the zero after the last.
    const int count = length > 0 ? length / 2 : 0;
    for (int i = 0; i < count; ++i) {
        const long value = HexGroupValue(hex + 2 * i, 2);
        // One bad digit fails the whole conversion with 0, the same result as for empty input;
        // bytes converted before it stay in the buffer.
        if (value < 0) {
            bytes[i] = 0;
            return 0;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    bytes[count] = 0;
    return count;
}

int CExtString::WordsToHex(char* hex, const std::uint16_t* words, int count)
{
    int written = 0;
    for (int i = 0; i < count; ++i)
        for (int shift = 12; shift >= 0; shift -= 4)
            hex[written++] = kHexDigits[(words[i] >> shift) & 0x0F];
    hex[written] = '\0';
    return written;
}

int CExtString::HexToWords(std::uint16_t* words, const char* hex, int length)
{
    // Four digits make one word and up to three left over are ignored. Failure and the closing
    // zero work as in HexToBytes, so `words` needs count + 1 elements.
    const int count = length > 0 ? length / 4 : 0;
    for (int i = 0; i < count; ++i) {
        const long value = HexGroupValue(hex + 4 * i, 4);
        if (value < 0) {
            words[i] = 0;
            return 0;
        }
        words[i] = static_cast<std::uint16_t>(value);
    }
    words[count] = 0;
    return count;
}
