/*
 * Turns the bytes at the caret into a fixed list of readings, each with a label, a length and a
 * text. Inspect walks kIntegers and then the time, GUID and character readings, adding every row
 * even when the sector has too few bytes left, so the rows and their order stay the same wherever
 * the caret stands. Numbers wider than a byte pass through Unsigned, which takes the byte order as
 * an argument, and the signed readings then through SignExtended. The helpers keep no state.
 * Inspect checks the length before they index into the bytes.
 */
#include "tools/structure/DataInspector.h"

#include "disk/structure/Fields.h"
#include "platform/CodePage.h"
#include "tools/ntfs/NtfsRecord.h"

#include <QDateTime>



namespace DataInspector {

namespace {

// Inspect counts up from the first label while it walks kIntegers, so the 14 rows there fill 5700
// to 5713 exactly. A fifteenth row would take 5714, the FILETIME label, unless the later entries
// move.
enum : unsigned {
    kFirstIntegerLabel = 5700,  // 5700 to 5713: the integers, in the order of kIntegers
    kFileTimeLabel = 5714,
    kUnixTimeLabel = 5715,
    kDosTimeLabel = 5716,
    kGuidLabel = 5717,
    kCodePageLabel = 5718,
    kUtf16Label = 5719,
};

struct CInteger
{
    // In bytes: 1, 2, 4 or 8.
    std::uint32_t width;
    bool isSigned;
    bool bigEndian;
};

// The integer readings: 8 bits, then each wider width little endian then big endian,
// unsigned before signed.
constexpr CInteger kIntegers[] = {
    {1, false, false}, {1, true, false},
    {2, false, false}, {2, true, false}, {2, false, true}, {2, true, true},
    {4, false, false}, {4, true, false}, {4, false, true}, {4, true, true},
    {8, false, false}, {8, true, false}, {8, false, true}, {8, true, true},
};

// Takes the most significant byte first and shifts it up as the others follow. The bytes 34 12
// with width 2 give 0x1234 (4660) little endian and 0x3412 (13330) big endian. The caller makes
// sure that `width` bytes are there.
std::uint64_t Unsigned(std::span<const std::uint8_t> bytes, std::uint32_t width, bool bigEndian)
{
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint64_t byte = bytes[bigEndian ? i : width - 1 - i];
        value = (value << 8) | byte;
    }
    return value;
}

// Flips the sign bit and subtracts it again, which carries it into the upper bits: for width 1,
// 0xFE becomes 0x7E, less 0x80 is -2, while 0x05 becomes 0x85 and comes back as 5.
std::int64_t SignExtended(std::uint64_t value, std::uint32_t width)
{
    // Eight bytes fill the result, so the bits already are the signed value.
    if (width == 8)
        return static_cast<std::int64_t>(value);
    const std::uint64_t signBit = std::uint64_t{1} << (8 * width - 1);
    return static_cast<std::int64_t>((value ^ signBit) - signBit);
}

// A character with its code point: "A  U+0041"; control characters as their visible symbols.
QString CharacterText(char32_t codePoint)
{
    std::u16string units;
    // Above U+FFFF a character takes two UTF-16 units: U+1F600 leaves 0xF600, whose upper bits
    // give D83D and whose lower ten give DE00.
    if (codePoint > 0xFFFF) {
        units += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
        units += static_cast<char16_t>(codePoint);
    }
    const std::u16string shown = Ntfs::DisplayName(units);
    return QString::fromUtf16(shown.data(), static_cast<qsizetype>(shown.size())) + QStringLiteral("  U+")
         + QStringLiteral("%1").arg(static_cast<std::uint32_t>(codePoint), 4, 16, QLatin1Char('0')).toUpper();
}

QString TimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

std::optional<QString> UnixTimeText(std::uint32_t seconds)
{
    // The seconds count as unsigned, so the readings run from 1970 to 2106-02-07 06:28:15 and no
    // value is refused.
    return TimeText(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC));
}

std::optional<QString> DosDateTimeText(std::uint16_t time, std::uint16_t date)
{
    // Date: bits 15-9 years from 1980, 8-5 month, 4-0 day. Time: 15-11 hours, 10-5 minutes,
    // 4-0 two-second units.
    const QDate day(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const int hours = time >> 11;
    const int minutes = (time >> 5) & 0x3F;
    const int seconds = 2 * (time & 0x1F);
    // The bit fields can hold more than a clock or calendar does: 30 two-second units would be
    // second 60, and a date of zero has month 0 and day 0. Such values give nothing. A date of
    // 0x5A21 with time 0x6000 passes as 2025-01-01 12:00:00.
    if (!day.isValid() || hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return TimeText(QDateTime(day, QTime(hours, minutes, seconds), Qt::UTC));
}

std::vector<CReading> Inspect(std::span<const std::uint8_t> bytes, std::uint64_t totalSectors)
{
    std::vector<CReading> readings;
    // Adds the row in any case and returns it for filling only when enough bytes follow. The
    // pointer holds until the next add, which may move the vector's elements.
    auto add = [&readings, &bytes](unsigned labelId, std::uint32_t length) -> CReading* {
        readings.push_back({labelId, length, QString(), std::nullopt});
        return bytes.size() >= length ? &readings.back() : nullptr;
    };

    unsigned label = kFirstIntegerLabel;
    for (const CInteger& integer : kIntegers) {
        // The label advances even for a row left empty, so later rows keep their own labels.
        CReading* reading = add(label++, integer.width);
        if (!reading)
            continue;
        const std::uint64_t value = Unsigned(bytes, integer.width, integer.bigEndian);
        if (integer.isSigned) {
            reading->value = QString::number(SignExtended(value, integer.width));
            continue;
        }
        reading->value = QStringLiteral("%1 (%2)").arg(value).arg(Structure::HexValue(value, 2 * static_cast<int>(integer.width)));
        // Signed readings have left the loop body by now, so links come from unsigned values of 4
        // or 8 bytes alone.
        if (integer.width >= 4 && value != 0 && value < totalSectors)
            reading->link = value;
    }

    if (CReading* reading = add(kFileTimeLabel, 8))
        if (const std::optional<std::string> text = Ntfs::FileTimeIsoText(Unsigned(bytes, 8, false)))
            reading->value = QString::fromStdString(*text);
    if (CReading* reading = add(kUnixTimeLabel, 4))
        reading->value = UnixTimeText(static_cast<std::uint32_t>(Unsigned(bytes, 4, false))).value_or(QString());
    if (CReading* reading = add(kDosTimeLabel, 4)) {
        // As a directory entry stores them: the time, then the date.
        const auto time = static_cast<std::uint16_t>(Unsigned(bytes, 2, false));
        const auto date = static_cast<std::uint16_t>(Unsigned(bytes.subspan(2), 2, false));
        reading->value = DosDateTimeText(time, date).value_or(QString());
    }
    if (CReading* reading = add(kGuidLabel, 16))
        reading->value = Structure::GuidText(bytes, 0);
    if (CReading* reading = add(kCodePageLabel, 1))
        reading->value = CharacterText(CodePage::ToUnicode(bytes[0]));
    if (CReading* reading = add(kUtf16Label, 2)) {
        const auto unit = static_cast<char16_t>(Unsigned(bytes, 2, false));
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // With fewer than four bytes left the next unit counts as 0, which is no low surrogate, so
        // a high one at the sector's end is shown as unpaired.
        const char16_t next = bytes.size() >= 4 ? static_cast<char16_t>(Unsigned(bytes.subspan(2), 2, false)) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            // The row was added with two bytes; a surrogate pair takes four.
            reading->length = 4;
            reading->value = CharacterText(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00));
        } else {
            // An unpaired surrogate shows as U+FFFD with its own code.
            const std::u16string shown = Ntfs::DisplayName(std::u16string(1, unit));
            reading->value = QString::fromUtf16(shown.data(), 1) + QStringLiteral("  U+")
                           + QStringLiteral("%1").arg(static_cast<unsigned>(unit), 4, 16, QLatin1Char('0')).toUpper();
        }
    }
    return readings;
}

}  // namespace DataInspector
