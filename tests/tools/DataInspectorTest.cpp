// The data inspector's readings of the bytes at the caret, against values worked out by hand
// (and, for the 64-bit and time values, by Python's struct and datetime).
#include "base/Resources.h"
#include "tools/structure/DataInspector.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Label entry -> value text, for the readings of `bytes`.
std::map<unsigned, QString> Values(const Bytes& bytes, std::uint64_t totalSectors = 0)
{
    // Keyed by label, so a lookup does not depend on the order Inspect returns; a label given
    // twice would keep only its last value.
    std::map<unsigned, QString> values;
    for (const DataInspector::CReading& reading : DataInspector::Inspect(bytes, totalSectors))
        values[reading.labelId] = reading.value;
    return values;
}

TEST(DataInspector, IntegersInBothByteOrders)
{
    // Every width starts at the first byte. FE FF reads 0xFFFE little endian, 65534 or -2 signed,
    // and 0xFEFF big endian, 65279 or -257; the top bit is set in both, so the signed and unsigned
    // texts differ.
    const std::map<unsigned, QString> values = Values({0xFE, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03, 0x04});
    const std::map<unsigned, QString> expected = {
        {5700, "254 (0xFE)"},
        {5701, "-2"},
        {5702, "65534 (0xFFFE)"},
        {5703, "-2"},
        {5704, "65279 (0xFEFF)"},
        {5705, "-257"},
        {5706, "2147549182 (0x8000FFFE)"},
        {5707, "-2147418114"},
        {5708, "4278124672 (0xFEFF0080)"},
        {5709, "-16842624"},
        {5710, "289077006547615742 (0x040302018000FFFE)"},
        {5711, "289077006547615742"},
        {5712, "18374405554467635972 (0xFEFF008001020304)"},
        {5713, "-72338519241915644"},
    };
    // at() throws for a label that Inspect did not return, so a missing reading fails the test
    // instead of passing as an empty text.
    for (const auto& [label, value] : expected)
        EXPECT_EQ(values.at(label), value) << "entry " << label;
}

TEST(DataInspector, TimesGuidAndCharacters)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        unsigned label;
        QString value;
    };
    // DOS words are little endian, time first: 0x645C holds hour 12, minute 34 and 28 two-second
    // steps, 0x5221 holds year 1980 + 41, month 1, day 1. The surrogates D83D and DE00 join to
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A month or hour out of range must give an empty
    // text, not a date carried over.
    const Case cases[] = {
        {"FILETIME", {0x87, 0x6E, 0xCD, 0x82, 0x3A, 0xE0, 0xD6, 0x01}, 5714, "2021-01-01 12:34:56.1234567"},
        {"FILETIME past the calendar", Bytes(8, 0xFF), 5714, ""},
        {"Unix time", {0xF0, 0x16, 0xEF, 0x5F}, 5715, "2021-01-01 12:34:56"},
        {"DOS time then date", {0x5C, 0x64, 0x21, 0x52}, 5716, "2021-01-01 12:34:56"},
        {"DOS month 13", {0x5C, 0x64, 0xA1, 0x53}, 5716, ""},
        {"DOS hour 24", {0x00, 0xC0, 0x21, 0x52}, 5716, ""},
        {"GUID, mixed endian",
         {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}, 5717,
         "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
        {"Windows-1252 euro", {0x80}, 5718, QString::fromUtf8("€  U+20AC")},
        {"Windows-1252 control", {0x0A}, 5718, QString::fromUtf8("␊  U+000A")},
        {"UTF-16 euro", {0xAC, 0x20}, 5719, QString::fromUtf8("€  U+20AC")},
        {"UTF-16 pair", {0x3D, 0xD8, 0x00, 0xDE}, 5719, QString::fromUtf8("😀  U+1F600")},
        {"UTF-16 unpaired high", {0x3D, 0xD8, 0x41, 0x00}, 5719, QString::fromUtf8("\uFFFD  U+D83D")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Values(c.bytes).at(c.label), c.value) << c.what;
}

TEST(DataInspector, ReadingsPastTheSectorEndStayEmpty)
{
    // Three bytes are too few for the longer readings, which must still be listed, with an empty
    // value.
    const std::vector<DataInspector::CReading> readings = DataInspector::Inspect(Bytes{0x41, 0x42, 0x43}, 0);
    ASSERT_EQ(readings.size(), 20u);
    for (const DataInspector::CReading& reading : readings)
        EXPECT_EQ(reading.value.isEmpty(), reading.length > 3) << "entry " << reading.labelId;
}

TEST(DataInspector, SectorNumbersOfTheDriveAreLinks)
{
    // 499 little endian in 32 and 64 bits; big endian it is far past the drive's 500 sectors.
    const Bytes bytes = {0xF3, 0x01, 0, 0, 0, 0, 0, 0};
    std::map<unsigned, std::optional<std::uint64_t>> links;
    for (const DataInspector::CReading& reading : DataInspector::Inspect(bytes, 500))
        links[reading.labelId] = reading.link;
    EXPECT_EQ(links.at(5706), 499u);
    EXPECT_EQ(links.at(5710), 499u);
    // The first two bytes also read 499 as a 16-bit number (5702), as do the signed 5707 and 5711,
    // yet none of these carries a link; 5708 reads 0xF3010000, beyond the 500 sectors.
    for (unsigned label : {5700u, 5701u, 5702u, 5703u, 5707u, 5708u, 5711u, 5712u, 5714u})
        EXPECT_FALSE(links.at(label)) << "entry " << label;
    // One past the last sector is no link, nor is zero.
    for (const Bytes& none : {Bytes{0xF4, 0x01, 0, 0}, Bytes(8, 0)})
        for (const DataInspector::CReading& reading : DataInspector::Inspect(none, 500))
            EXPECT_FALSE(reading.link) << "entry " << reading.labelId;
}

}  // namespace
