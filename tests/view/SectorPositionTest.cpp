// Position arithmetic and position texts of the sector view, with the drives' own
// examples: lettered drive C, hard disk 0 (S = 63, H = 16), floppy A (80 x 2 x 18).
#include "base/Resources.h"
#include "support/QtPrint.h"
#include "view/SectorPosition.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Checks the two-way conversion between an absolute sector number and its sector, head and track
// fields, then the texts made from those fields. Each table row carries a geometry; the test body
// builds a CSectorPosition from it and compares the results with the values in the same row. A
// geometry lists sectors per track, heads and tracks. A lettered drive puts its whole sector count
// in the first and zero in the others, so its position lives in the sector field alone. Texts
// depend on the current language, which has to be set before they are asked for.
const CSectorGeometry kLettered{1'000'000, 0, 0};
const CSectorGeometry kHardDisk{63, 16, 1'024};
const CSectorGeometry kFloppy{18, 2, 80};
// One cylinder is 63 x 255 = 16 065 sectors, so the whole disk goes well past 2^32 sectors.
const CSectorGeometry kLargeHardDisk{63, 255, 1'000'000};
const CSectorGeometry kLargeLettered{10'000'000'000ULL, 0, 0};

struct AddressCase
{
    const char* name;
    CSectorGeometry geometry;
    std::uint64_t absolute;
    CSectorAddress address;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << c.name;
}

class SectorAddressTable : public testing::TestWithParam<AddressCase>
{
};

TEST_P(SectorAddressTable, AbsoluteSectorAndFieldsMatch)
{
    const AddressCase& c = GetParam();
    const CSectorPosition position(c.geometry);
    // For sector 1 000 on the hard disk, 1 000 = 15 x 63 + 55, which gives sector 55, head 15,
    // track 0; the next line has to rebuild 1 000 from them.
    EXPECT_EQ(position.Address(c.absolute), c.address);
    EXPECT_EQ(position.Absolute(c.address), c.absolute);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SectorAddressTable,
    testing::Values(
        AddressCase{"HardDiskSector1000", kHardDisk, 1'000, {55, 15, 0}},
        AddressCase{"HardDiskFirstSector", kHardDisk, 0, {0, 0, 0}},
        AddressCase{"HardDiskSector5Head3Track100", kHardDisk, (100 * 16 + 3) * 63 + 5, {5, 3, 100}},
        AddressCase{"HardDiskLastSector", kHardDisk, 1'024 * 16 * 63 - 1, {62, 15, 1'023}},
        AddressCase{"FloppyLastSector", kFloppy, 2'879, {17, 1, 79}},
        AddressCase{"LetteredDriveSectorFieldAlone", kLettered, 999'999, {999'999, 0, 0}},
        // Past 2^32: 5 000 000 000 = 311 235 cylinders of 16 065 sectors + 154 x 63 + 23.
        AddressCase{"HardDiskPast4GiSectors", kLargeHardDisk, 5'000'000'000ULL, {23, 154, 311'235}},
        AddressCase{"LetteredDrivePast4GiSectors", kLargeLettered, 4'294'967'301ULL, {4'294'967'301ULL, 0, 0}},
        AddressCase{"LetteredDrivePast2GiSectors", kLargeLettered, 2'147'483'653ULL, {2'147'483'653ULL, 0, 0}}),
    [](const testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

// The floppy holds 80 x 2 x 18 = 2 880 sectors numbered from 0, so 2 880 is the first number
// outside it. It is split like the others, neither clamped nor refused.
TEST(SectorAddress, NumberPastTheDiskGivesATrackBeyondTheCylinders)
{
    // The track field brings it back into range by its own run-around.
    EXPECT_EQ(CSectorPosition(kFloppy).Address(2'880), (CSectorAddress{0, 0, 80}));
}

struct TextCase
{
    const char* name;
    Language language;
    CSectorGeometry geometry;
    const char* shortName;
    CSectorAddress address;
    const char* fileStem;
    const char* positionText;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.name;
}

class PositionTextTable : public testing::TestWithParam<TextCase>
{
};

TEST_P(PositionTextTable, FileStemAndPositionText)
{
    const TextCase& c = GetParam();
    // The language is set through a static call and outlasts the row, so each row sets its own.
    CResources::SetLanguage(c.language);
    const CSectorPosition position(c.geometry);
    EXPECT_EQ(position.FileStem(QString::fromUtf8(c.shortName), c.address), QString::fromUtf8(c.fileStem));
    // The field widths are minimums: track 100 is padded with a blank, while 311 235 is written in
    // full.
    EXPECT_EQ(position.PositionText(c.address), QString::fromUtf8(c.positionText));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PositionTextTable,
    testing::Values(
        TextCase{"LetteredDriveC", Language::English, kLettered, "C", {123, 0, 0}, "C-S000123", "Sector     123"},
        TextCase{"HardDisk0", Language::English, kHardDisk, "0", {5, 3, 100}, "0-S005H03C0100",
                 "Sector    5 - Head  3 - Track  100"},
        TextCase{"FloppyA", Language::English, kFloppy, "A", {5, 1, 79}, "A-S005H01C0079",
                 "Sector    5 - Head  1 - Track   79"},
        TextCase{"WiderThanTheWidths", Language::English, kLargeHardDisk, "3", {23, 154, 311'235},
                 "3-S023H154C311235", "Sector   23 - Head154 - Track311235"},
        TextCase{"LetteredDrivePast4GiSectors", Language::English, kLargeLettered, "D", {4'294'967'301ULL, 0, 0},
                 "D-S4294967301", "Sector 4294967301"},
        TextCase{"FrenchWords", Language::French, kHardDisk, "0", {5, 3, 100}, "0-S005H03C0100",
                 "Secteur    5 - Tête  3 - Piste  100"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(PrintTitle, NamesTheApplicationTheHostAndTheDrive)
{
    CResources::SetLanguage(Language::English);
    EXPECT_EQ(CSectorPosition::PrintTitle("sectorix", "bench7", "C"), QStringLiteral("sectorix : bench7 - Dump on C"));
    CResources::SetLanguage(Language::French);
    EXPECT_EQ(CSectorPosition::PrintTitle("sectorix", "bench7", "0"), QStringLiteral("sectorix : bench7 - Dump sur 0"));
    // Puts English back, so that a test run later in the same process does not start in French.
    CResources::SetLanguage(Language::English);
}

}  // namespace
