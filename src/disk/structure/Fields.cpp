/*
 * Turns the raw bytes of a disk structure into display text and rows of a field table. The free
 * functions format GUIDs, byte runs and numbers, and give an empty string when the bytes asked for
 * do not fit. CFieldBuilder reads at offsets relative to its base, and its numeric readers pass
 * their text to Add, which appends the row. The builder holds the caller's vector by reference, so
 * that vector must outlive it.
 */
#include "disk/structure/Fields.h"

namespace Structure {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(QString& text, std::uint8_t byte)
{
    text += QLatin1Char(kHexDigits[byte >> 4]);
    text += QLatin1Char(kHexDigits[byte & 0xF]);
}

} // namespace

QString GuidText(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > bytes.size() || bytes.size() - offset < 16)
        return {};
    // The first three groups are stored little endian, the last two as they are written.
    static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    QString text;
    text.reserve(36);
    // Bytes 00 01 02 03 open the text as "03020100", and the -1 after them becomes the first dash.
    for (const int n : kOrder) {
        if (n < 0)
            text += QLatin1Char('-');
        else
            AppendHex(text, bytes[offset + static_cast<std::size_t>(n)]);
    }
    return text;
}

QString HexBytes(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length)
{
    if (offset > bytes.size() || bytes.size() - offset < length)
        return {};
    QString text;
    text.reserve(static_cast<qsizetype>(length * 2));
    for (std::size_t n = 0; n < length; ++n)
        AppendHex(text, bytes[offset + n]);
    return text;
}

QString HexValue(std::uint64_t value, int digits)
{
    // Only the digits are upper-cased, so the "0x" prefix keeps its small x.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// A base beyond the bytes leaves an empty span, so later reads fail their bounds check instead of
// running outside.
CFieldBuilder::CFieldBuilder(std::span<const std::uint8_t> bytes, std::vector<CField>& into, std::uint32_t base,
                             std::string prefix)
    : m_bytes(base <= bytes.size() ? bytes.subspan(base) : std::span<const std::uint8_t>{}), m_into(into),
      m_base(base), m_prefix(std::move(prefix))
{
}

bool CFieldBuilder::Fits(std::uint32_t offset, std::uint32_t length) const
{
    return offset <= m_bytes.size() && m_bytes.size() - offset >= length;
}

std::uint64_t CFieldBuilder::Number(std::uint32_t offset, std::uint32_t length, const char* name,
                                    std::optional<std::uint64_t> link)
{
    // More than 8 bytes would shift past the 64-bit value. The 0 returned here looks like a stored
    // 0, but no row is added.
    if (!Fits(offset, length) || length == 0 || length > 8)
        return 0;
    std::uint64_t value = 0;
    for (std::uint32_t n = 0; n < length; ++n)
        value |= static_cast<std::uint64_t>(m_bytes[offset + n]) << (8 * n);
    Add(offset, length, name, QString::number(value), link);
    return value;
}

std::uint64_t CFieldBuilder::Hex(std::uint32_t offset, std::uint32_t length, const char* name)
{
    if (!Fits(offset, length) || length == 0 || length > 8)
        return 0;
    std::uint64_t value = 0;
    for (std::uint32_t n = 0; n < length; ++n)
        value |= static_cast<std::uint64_t>(m_bytes[offset + n]) << (8 * n);
    Add(offset, length, name, HexValue(value, static_cast<int>(length * 2)));
    return value;
}

void CFieldBuilder::Add(std::uint32_t offset, std::uint32_t length, const char* name, QString value,
                        std::optional<std::uint64_t> link)
{
    if (!Fits(offset, length))
        return;
    // The stored offset counts from the structure's start: base 128 and offset 8 give 136.
    m_into.push_back(CField{m_base + offset, length, m_prefix + name, std::move(value), link});
}

} // namespace Structure
