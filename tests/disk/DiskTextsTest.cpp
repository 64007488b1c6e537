// The texts that describe a drive, from the documented example drives: capacities and titles,
// the transfer-rate figure, the type names, the file-system kind and the report lines.
#include "DriveSamples.h"
#include "base/Resources.h"
#include "disk/DiskTexts.h"
#include "support/Golden.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace DiskTexts;
using namespace DriveSamples;

namespace {

// The display language belongs to CResources, not to a test object, and two of the tests switch it
// to French. Setting English both before and after each test keeps the expected English texts
// valid in whatever order the tests run, even when one stops early.
class DiskTextsTest : public ::testing::Test
{
protected:
    void SetUp() override { CResources::SetLanguage(Language::English); }
    void TearDown() override { CResources::SetLanguage(Language::English); }
};

// Keeps the order of the rows and drops the label ids, so that a whole value column can be
// compared in one expectation.
std::vector<QString> Values(const std::vector<LabelValue>& lines)
{
    std::vector<QString> values;
    for (const LabelValue& line : lines)
        values.push_back(line.value);
    return values;
}

// The counterpart of Values: the ids alone, in row order, so the order of the report is checked
// apart from its texts.
std::vector<unsigned> Labels(const std::vector<LabelValue>& lines)
{
    std::vector<unsigned> labels;
    for (const LabelValue& line : lines)
        labels.push_back(line.labelId);
    return labels;
}

// A formatted NTFS partition of 2 GiB.
LogicalDiskData NtfsPartition()
{
    // The serial number has a leading zero digit on purpose: the expected text is A2B3C4D, so the
    // number is printed without padding.
    LogicalDiskData disk = FixedVolume("DATA", "NTFS", 0x07, 0x0A2B3C4D);
    // Added to the flags that FixedVolume has set, so that all three yes/no rows read Yes. Tests
    // that need other answers assign the whole field instead.
    disk.fileSystemFlags |= kFsCaseSensitive;
    disk.sectorsPerCluster = 8;
    // A known count of zero, which must print as 0. A count that was never set reads Unknow, as
    // the CD further down shows.
    disk.freeClusters = 0;
    // One cluster short of the partition: 524287 clusters of 8 * 512 bytes make 2147479552 bytes,
    // 4096 less than the length below. A title taken from the cluster area would therefore read
    // 2047Mo instead of 2048Mo.
    disk.totalClusters = 524287;
    disk.partitionLengthBytes = 2147483648;
    return disk;
}

}  // namespace

// Sizes are whole units, truncated, and right-aligned in four columns that wider numbers may
// exceed. For example 615 * 4 * 17 * 512 is 21411840 bytes, or 20.4 MiB, shown as "  20Mo" after
// the separator. A geometry of zeros gives the unknown text rather than a size of 0.
TEST_F(DiskTextsTest, PhysicalTitlesShowTheCapacityInKoUpTo2880AndInMoAbove)
{
    struct Case
    {
        const char* name;
        CDiskGeometry geometry;
        const char* title;
    };
    const Case cases[] = {
        {"A", Geometry(80, 2, 18, 512), "DiskA - 1440Ko"},
        {"A", Geometry(80, 2, 36, 512), "DiskA - 2880Ko"},
        {"A", Geometry(40, 2, 9, 512), "DiskA -  360Ko"},
        {"0", Geometry(1024, 64, 63, 512), "Disk0 - 2016Mo"},
        {"0", Geometry(615, 4, 17, 512), "Disk0 -   20Mo"},
        {"A", Geometry(0, 0, 0, 0), "DiskA - Unknow"},
        // 2^32 cylinders of one 512-byte sector: 2 TiB, beyond what 32 bits count.
        {"3", Geometry(std::uint64_t{1} << 32, 1, 1, 512), "Disk3 - 2097152Mo"},
        // A 4 TB disk of 4096-byte sectors with the 64-head, 32-sector geometry.
        {"1", Geometry(476938, 64, 32, 4096), "Disk1 - 3815504Mo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhysicalTitle(QString::fromLatin1(c.name), c.geometry), QString::fromLatin1(c.title)) << c.title;

    // With the real size known, the rounded-up last cylinder is not counted: a 9 MiB drive of
    // 4096-byte sectors in cylinders of 1 MiB, or of the old 8 MiB.
    CDiskGeometry nineMiB = Geometry(9, 64, 4, 4096);
    // The known size wins over the product of the geometry. Here both give 9 MiB; in the second
    // geometry two cylinders of 64 * 32 * 4096 bytes would give 16 MiB, and the title must still
    // say 9Mo.
    nineMiB.sizeBytes = 9 << 20;
    EXPECT_EQ(PhysicalTitle(QStringLiteral("2"), nineMiB), QStringLiteral("Disk2 -    9Mo"));
    nineMiB = Geometry(2, 64, 32, 4096);
    nineMiB.sizeBytes = 9 << 20;
    EXPECT_EQ(PhysicalTitle(QStringLiteral("2"), nineMiB), QStringLiteral("Disk2 -    9Mo"));
}

TEST_F(DiskTextsTest, LogicalTitlesUseThePartitionLengthElseTheClusterArea)
{
    struct Case
    {
        std::uint64_t lengthBytes;
        std::uint32_t sectorsPerCluster, bytesPerSector, totalClusters;
        const char* title;
    };
    // Where both sources are filled in they disagree, so the title shows which one was used. For
    // the floppy, 2847 clusters of 512 bytes would give 1423Ko, while the length gives 1440Ko. For
    // 5 GiB, the low 32 bits of the length alone would give 1024Mo and the cluster area 5119Mo.
    // The failed partition query multiplies out to exactly 2^32 bytes, which a 32-bit product
    // would turn into 0.
    const Case cases[] = {
        {2113929216, 0, 0, 0, "C - 2016Mo"},
        // Partition query failed: 8 sectors per cluster of 512 bytes, 1,048,576 clusters.
        {0, 8, 512, 1048576, "C - 4096Mo"},
        // 5 GiB: the high half of the length counts.
        {5368709120, 8, 512, 1310719, "C - 5120Mo"},
        {1474560, 1, 512, 2847, "C - 1440Ko"},
        {0, 0, 0, 0, "C - Unknow"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so that no field carries over from the case before.
        LogicalDiskData disk;
        disk.partitionLengthBytes = c.lengthBytes;
        disk.sectorsPerCluster = c.sectorsPerCluster;
        disk.bytesPerSector = c.bytesPerSector;
        disk.totalClusters = c.totalClusters;
        EXPECT_EQ(LogicalTitle(QStringLiteral("C"), disk), QString::fromLatin1(c.title)) << c.title;
    }
}

// Each direction's rate is its amount times 1000 divided by its time, and the text is half their
// sum. In the fourth case that is (10000 + 5000) / 2 = 7500. If either time is 0 the rate is
// unknown, even when the other direction has usable counters.
TEST_F(DiskTextsTest, TransferRateAveragesTheReadAndWriteRates)
{
    struct Case
    {
        CDiskPerformance counters;
        const char* text;
    };
    const Case cases[] = {
        {Counters(0, 0, 0, 0), "Unknow"},
        {Counters(1000000, 100000, 0, 0), "Unknow"},
        {Counters(1000000, 100000, 500000, 0), "Unknow"},
        {Counters(1000000, 100000, 500000, 100000), "7500"},
        // 3.75 + 3.75 truncates to 7, halved to 3.
        {Counters(15, 4000, 15, 4000), "   3"},
        // Counters whose low halves are 0: only all 64 bits give the rate of 1000.
        {Counters(std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1000, 1000), "1000"},
        {Counters(std::uint64_t{1} << 42, 4096, std::uint64_t{1} << 40, 1024), "1073741824000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferRateText(c.counters), QString::fromLatin1(c.text)) << c.text;
}

TEST_F(DiskTextsTest, PartitionTypeNamesAndFileSystemKinds)
{
    struct Case
    {
        std::uint8_t type;
        const char* fileSystem;
        const char* name;
        std::uint8_t kind;
    };
    // Names are padded to eight columns, except the unknown text. The name depends on the type
    // alone; the file-system name only chooses the kind within type 0x07, where a name without a
    // kind of its own gives 9. The marks cannot simply be masked off: 0x83 would become 0x03 and
    // read Xenix2, and 0x63 itself contains the bit 0x40 yet must stay Unix.
    const Case cases[] = {
        {0x00, "", "Unused  ", 0},
        {0x01, "FAT", "FAT12   ", 1},
        {0x02, "", "Xenix1  ", 3},
        {0x03, "", "Xenix2  ", 4},
        {0x04, "FAT", "FAT16   ", 2},
        {0x05, "", "Extended", 5},
        {0x06, "FAT", "Huge    ", 6},
        {0x07, "NTFS", "Inst. FS", 7},
        {0x07, "HPFS", "Inst. FS", 8},
        {0x07, "CDFS", "Inst. FS", 11},
        {0x07, "exFAT", "Inst. FS", 9},
        {0x07, "ntfs", "Inst. FS", 9},  // the file-system name is compared exactly
        {0x63, "ext4", "Unix    ", 10},
        // Fault-tolerant set members: the marks 0x80 and 0x40 are cleared.
        {0x87, "NTFS", "Inst. FS", 7},
        {0xC6, "FAT", "Huge    ", 6},
        {0x44, "FAT", "FAT16   ", 2},
        // Types of their own, whatever their high bits.
        {0x83, "ext4", "Unknow", 255},
        {0x82, "", "Unknow", 255},
        {0x85, "", "Unknow", 255},
        {0xE3, "", "Unknow", 255},
        {0x0C, "FAT32", "Unknow", 255},
        {0xEE, "", "Unknow", 255},
        {0xFF, "CDFS", "Unknow", 255},
    };
    for (const Case& c : cases) {
        // The cast makes the type print as a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int{c.type} << " " << c.fileSystem);
        EXPECT_EQ(CResources::String(PartitionTypeNameId(c.type)), QString::fromLatin1(c.name));
        EXPECT_EQ(FileSystemKindOf(c.type, QString::fromLatin1(c.fileSystem)), c.kind);
    }
}

TEST_F(DiskTextsTest, DriveTypeNames)
{
    // Codes on both sides of the known range, 0, 1 and 7, must fall back to the unknown text. The
    // trailing space of "Remote " is part of the string and is compared too.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "Unknow"}, {1, "Unknow"}, {2, "Removable"}, {3, "Fixed"},
        {4, "Remote "}, {5, "CD/ROM"},  {6, "RAM disk"},  {7, "Unknow"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(CResources::String(DriveTypeNameId(code)), QString::fromLatin1(name)) << code;
}

TEST_F(DiskTextsTest, FloppyReportBlock)
{
    // A floppy has no controller data and no counters here, so both are passed empty. The title is
    // built from the same geometry as the lines.
    const std::vector<LabelValue> lines = PhysicalDiskLines(std::nullopt, Geometry(80, 2, 18, 512), {});
    ExpectGolden(ReportBlock(PhysicalTitle(QStringLiteral("A"), Geometry(80, 2, 18, 512)), lines),
                 {"report-floppy-disk.txt"}, QStringLiteral("\r\n"));
}

TEST_F(DiskTextsTest, HardDiskLinesShowHowTheDiskIsAttached)
{
    CHardDiskInfo ide;
    ide.ide = true;
    ide.controller = 0;
    ide.unit = 1;
    ide.identifier = "QEMU HARDDISK 2.5+";
    // Neither the ide flag nor the identifier is set: the first then reads SCSI and the second
    // Unknow.
    CHardDiskInfo scsi;
    scsi.controller = 1;
    scsi.unit = 2;
    const CDiskGeometry geometry = Geometry(1024, 64, 63, 512);

    EXPECT_EQ(Values(PhysicalDiskLines(ide, geometry, Counters(1000000, 100000, 500000, 100000))),
              (std::vector<QString>{"IDE", "Controler 0 - Unit 1", "QEMU HARDDISK 2.5+", "1024", "  64", "  63",
                                    " 512", "7500"}));
    EXPECT_EQ(Values(PhysicalDiskLines(scsi, geometry, {})),
              (std::vector<QString>{"SCSI", "Controler 1 - Unit 2", "Unknow", "1024", "  64", "  63", " 512",
                                    "Unknow"}));
    // Index 3 is the cylinder row, as in the lists above. It keeps that place without controller
    // data, so the attachment rows are still present. The count 2^32 needs more than 32 bits.
    EXPECT_EQ(Values(PhysicalDiskLines(std::nullopt, Geometry(std::uint64_t{1} << 32, 1, 1, 4096), {}))[3],
              QStringLiteral("4294967296"));
}

TEST_F(DiskTextsTest, LogicalLinesInReportOrder)
{
    const std::vector<LabelValue> lines = LogicalDiskLines(NtfsPartition());
    // The ids are not ascending: the rows follow the report's order, not the numbering of the
    // strings. Each id belongs to the value at the same index in the list below.
    EXPECT_EQ(Labels(lines), (std::vector<unsigned>{1772, 1773, 1771, 1774, 1770, 1775, 1777, 1776, 1778, 1779,
                                                    1780, 1781, 1782, 1783}));
    EXPECT_EQ(Values(lines), (std::vector<QString>{"DATA", "A2B3C4D", "Fixed", "2147483648", "Inst. FS [NTFS]", "255",
                                                   "Yes", "Yes", "Yes", "8", "512", "0", "524287", "Unknow"}));
}

TEST_F(DiskTextsTest, LogicalLinesOfFailedQueriesReadUnknow)
{
    // The volume query failed: no names, flags unknown.
    LogicalDiskData noVolume = NtfsPartition();
    noVolume.volumeName.clear();
    noVolume.fileSystemName.clear();
    // Unknown flags differ from flags that are all clear: the three yes/no rows read Unknow, not
    // No. The partition data is untouched, so the size and the type name stay, with empty brackets
    // where the file-system name would be.
    noVolume.fileSystemFlags = kFsFlagsUnknown;
    noVolume.serialNumber = 0;
    noVolume.maxComponentLength = 0;
    EXPECT_EQ(Values(LogicalDiskLines(noVolume)),
              (std::vector<QString>{"Unknow", "Unknow", "Fixed", "2147483648", "Inst. FS []", "Unknow", "Unknow",
                                    "Unknow", "Unknow", "8", "512", "0", "524287", "Unknow"}));

    // A CD whose partition query failed, and whose free space is unknown.
    LogicalDiskData cd;
    cd.fileSystemName = QStringLiteral("CDFS");
    // With this single flag the rows read No, Yes, No, which shows that each row tests its own
    // bit.
    cd.fileSystemFlags = kFsCaseIsPreserved;
    cd.driveType = kDriveCdRom;
    cd.sectorsPerCluster = 1;
    cd.bytesPerSector = 2048;
    cd.totalClusters = 333000;
    EXPECT_EQ(Values(LogicalDiskLines(cd)),
              (std::vector<QString>{"Unknow", "Unknow", "CD/ROM", "Unknow", "Unknow [CDFS]", "Unknow", "No", "Yes",
                                    "No", "1", "2048", "Unknow", "333000", "Unknow"}));
    // Without a partition length the size comes from the clusters: 333000 * 1 * 2048 is 681984000
    // bytes, or 650.4 MiB, truncated to 650.
    EXPECT_EQ(LogicalTitle(QStringLiteral("D"), cd), QStringLiteral("D -  650Mo"));
    // The partition type decides first. CDFS gives kind 11 only under type 0x07, and here no type
    // was set.
    EXPECT_EQ(FileSystemKindOf(cd.partitionType, cd.fileSystemName), 255);
}

TEST_F(DiskTextsTest, FrenchReportBlock)
{
    CResources::SetLanguage(Language::French);
    LogicalDiskData disk = NtfsPartition();
    // Assigned rather than added, so that the block holds both Oui and Non.
    disk.fileSystemFlags = kFsCaseIsPreserved;
    // No line ending is passed, so this also fixes the default, CR LF. The block is a rule, the
    // title, one tabbed row per value and a closing empty line.
    EXPECT_EQ(ReportBlock(LogicalTitle(QStringLiteral("C"), disk), LogicalDiskLines(disk)),
              QStringLiteral("-----\r\n"
                             "C - 2048Mo\r\n"
                             "\tLabel du volume    \tDATA\r\n"
                             "\tNuméro de série    \tA2B3C4D\r\n"
                             "\tType du support    \tFixe\r\n"
                             "\tTaille du volume   \t2147483648\r\n"
                             "\tType du volume     \tInst. FS [NTFS]\r\n"
                             "\tTaille des noms    \t255\r\n"
                             "\tConnait MAJ/min    \tNon\r\n"
                             "\tStocke MAJ/min     \tOui\r\n"
                             "\tStocke Unicode     \tNon\r\n"
                             "\tSecteurs/cluster   \t8\r\n"
                             "\tOctets/secteurs    \t512\r\n"
                             "\tClusters libres    \t0\r\n"
                             "\tClusters total     \t524287\r\n"
                             "\tPerformances in Ko/s\tNon disponible\r\n"
                             "\r\n"));
    // The text for an unknown value is translated as well, not only the labels.
    EXPECT_EQ(PhysicalTitle(QStringLiteral("0"), Geometry(0, 0, 0, 0)), QStringLiteral("Disque0 - Non disponible"));
}

// A label is bytes from the disk: it may not end a report line or reach the terminal.
TEST_F(DiskTextsTest, ControlCharactersOfDiskTextsAreEscapedInReportBlocks)
{
    // Control characters become \x and two hexadecimal digits. The last case marks the upper edge:
    // 0x7F and 0x9B are escaped, while 0xA0 and accented letters pass unchanged.
    const struct
    {
        QString text;
        QString escaped;
    } cases[] = {
        {QStringLiteral("PLAIN Été"), QStringLiteral("PLAIN Été")},
        {QStringLiteral("A\x1B[2JB"), QStringLiteral("A\\x1B[2JB")},
        {QStringLiteral("BEL\aTAB\tNL\nCR\r"), QStringLiteral("BEL\\x07TAB\\x09NL\\x0ACR\\x0D")},
        {QString(QChar(0x7F)) + QChar(0x9B) + QChar(0xA0), QStringLiteral("\\x7F\\x9B") + QChar(0xA0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.escaped.toStdString();

    LogicalDiskData disk = NtfsPartition();
    // The label imitates a line break followed by a complete row of its own, then a terminal
    // sequence.
    disk.volumeName = QStringLiteral("EVIL\n\tPartition label     \tFAKE\x1B]0;owned\a");
    const QString block = ReportBlock(LogicalTitle(QStringLiteral("C"), disk), LogicalDiskLines(disk), QStringLiteral("\n"));
    // One rule, one title, fourteen rows and the closing empty line make 17. A line break let
    // through from the label would make 18.
    EXPECT_EQ(block.count(QLatin1Char('\n')), 17) << "one line per row, whatever the label holds";
    EXPECT_TRUE(block.contains(QStringLiteral("\tPartition label     \tEVIL\\x0A\\x09Partition label     \\x09FAKE"
                                              "\\x1B]0;owned\\x07\n")));
    EXPECT_FALSE(block.contains(QChar(0x1B)));
}

TEST_F(DiskTextsTest, SectorCountsCoverTheWholeDrive)
{
    EXPECT_EQ(PhysicalTotalSectors(Geometry(80, 2, 18, 512)), 2880u);
    // 2^32 * 64 * 32 is 2^43 sectors, so the product must be formed in 64 bits.
    EXPECT_EQ(PhysicalTotalSectors(Geometry(std::uint64_t{1} << 32, 64, 32, 512)), std::uint64_t{1} << 43);

    // An NTFS partition of 16384 sectors whose file system counts 2047 clusters of 8 sectors:
    // the last sector (the backup boot sector) lies outside the cluster area.
    LogicalDiskData ntfs;
    ntfs.partitionLengthBytes = 16384 * 512;
    ntfs.bytesPerSector = 512;
    ntfs.sectorsPerCluster = 8;
    ntfs.totalClusters = 2047;
    EXPECT_EQ(LogicalTotalSectors(ntfs), 16384u);
    // The count is the length divided by the sector size: 8388608 / 4096 = 2048. The clusters no
    // longer matter once the length is known.
    ntfs.bytesPerSector = 4096;
    EXPECT_EQ(LogicalTotalSectors(ntfs), 2048u);
    // Without the partition length, the cluster area is what is known.
    ntfs.partitionLengthBytes = 0;
    // 2047 * 8 = 16376, eight sectors fewer than the length gave.
    EXPECT_EQ(LogicalTotalSectors(ntfs), 16376u);
    // Without a sector size nothing can be addressed by length.
    LogicalDiskData noSectorSize;
    // The length is known but the sector size is not, so the division must be avoided and the
    // result is 0.
    noSectorSize.partitionLengthBytes = 8388608;
    EXPECT_EQ(LogicalTotalSectors(noSectorSize), 0u);
}

TEST_F(DiskTextsTest, ReportHeader)
{
    // The last argument is the id of the heading text, which is looked up in the current language.
    EXPECT_EQ(ReportHeader(QStringLiteral("sectorix"), QStringLiteral("bench7"), 1962),
              QStringLiteral("sectorix : bench7 - Physical drives"));
    CResources::SetLanguage(Language::French);
    EXPECT_EQ(ReportHeader(QStringLiteral("sectorix"), QStringLiteral("bench7"), 1805),
              QStringLiteral("sectorix : bench7 - Disques logiques "));
}

TEST_F(DiskTextsTest, LabelValueLayout)
{
    // A 1000-unit label and a 500-unit value: the value starts 1320 units right of the label.
    const LabelValueLayout layout = LayOutLabelValue(QPoint(260, 700), QSize(1000, 220), QSize(500, 250));
    EXPECT_EQ(layout.labelAt, QPoint(260, 700));
    EXPECT_EQ(layout.valueAt, QPoint(1580, 700));
    EXPECT_EQ(layout.size, QSize(2080, 250));
    EXPECT_EQ(layout.next, QPoint(260, 950));
}
