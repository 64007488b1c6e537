// "Go to": the forms the field takes and the places they name, on volumes made by the real
// formatters (mkfs.fat, mkntfs, mkfs.ext4, mkfs.exfat) and checked against fsstat and the
// bytes found there.
#include "base/Resources.h"
#include "platform/SectorDevice.h"
#include "support/DiskFixtures.h"
#include "support/Fixtures.h"
#include "tools/structure/GoToTarget.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using GoTo::Kind;

TEST(GoToParse, Forms)
{
    struct Case
    {
        const char* typed;
        Kind kind;
        std::uint64_t value;
    };
    // A bare decimal is a sector, while a 0x prefix or a size suffix makes it a byte offset: 124k
    // is 124 * 1024 = 126976 = 0x1F000. After c: or mft: a hex number keeps that kind, so 0x4D2 is
    // cluster 1234 and 0x25 is record 37. The longest number is 2^64 - 1, the largest the value
    // can hold.
    const Case cases[] = {
        {"1234", Kind::Sector, 1234},
        {"  0  ", Kind::Sector, 0},
        {"18446744073709551615", Kind::Sector, 18446744073709551615ull},
        {"0x1F000", Kind::Byte, 0x1F000},
        {"0X1f000", Kind::Byte, 0x1F000},
        {"126976b", Kind::Byte, 126976},
        {"126976 B", Kind::Byte, 126976},
        {"124k", Kind::Byte, 126976},
        {"124KiB", Kind::Byte, 126976},
        {"1M", Kind::Byte, 1 << 20},
        {"2g", Kind::Byte, 2ull << 30},
        {"c:1234", Kind::Cluster, 1234},
        {"C: 0x4D2", Kind::Cluster, 1234},
        {"mft:37", Kind::MftRecord, 37},
        {"MFT:0x25", Kind::MftRecord, 37},
    };
    for (const Case& c : cases) {
        const auto parsed = GoTo::Parse(QString::fromUtf8(c.typed));
        // Parse returns either a target or an error; the pointer is null for an error, and the
        // assertion stops before it is used.
        const auto* target = std::get_if<GoTo::CTarget>(&parsed);
        ASSERT_TRUE(target) << c.typed;
        EXPECT_EQ(target->kind, c.kind) << c.typed;
        EXPECT_EQ(target->value, c.value) << c.typed;
    }
}

TEST(GoToParse, ErrorsSayWhatIsWrong)
{
    // The expected texts are English, so the language is fixed before Text is called.
    CResources::SetLanguage(Language::English);
    struct Case
    {
        const char* typed;
        unsigned textId;
        // Null where only the text's id is checked.
        const char* text;
    };
    // The too-large cases are the first values beyond 64 bits: 18446744073709551616 and
    // 0x10000000000000000 are both 2^64. 17179869184g fits as typed (2^34) and overflows only when
    // multiplied by 2^30. A prefix with no digits after it, such as 0x or c:, is an error and not
    // zero.
    const Case cases[] = {
        {"", GoTo::kEmpty, "Type a sector, a byte offset, c:cluster or mft:record"},
        {"   ", GoTo::kEmpty, nullptr},
        {"12x", GoTo::kNotUnderstood, "Not understood: 12x"},
        {"-5", GoTo::kNotUnderstood, nullptr},
        {"0x", GoTo::kNotUnderstood, nullptr},
        {"0x1G", GoTo::kNotUnderstood, nullptr},
        {"c:", GoTo::kNotUnderstood, nullptr},
        {"mft:abc", GoTo::kNotUnderstood, "Not understood: mft:abc"},
        {"x:12", GoTo::kNotUnderstood, nullptr},
        {"1.5k", GoTo::kNotUnderstood, nullptr},
        {"18446744073709551616", GoTo::kTooLarge, "The number is too large"},
        {"0x10000000000000000", GoTo::kTooLarge, nullptr},
        {"17179869184g", GoTo::kTooLarge, nullptr},
        {"c:99999999999999999999", GoTo::kTooLarge, nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = GoTo::Parse(QString::fromUtf8(c.typed));
        const auto* error = std::get_if<GoTo::CError>(&parsed);
        ASSERT_TRUE(error) << c.typed;
        EXPECT_EQ(error->textId, c.textId) << c.typed;
        if (c.text) {
            EXPECT_EQ(error->Text(), QString::fromUtf8(c.text)) << c.typed;
        }
    }
}

TEST(GoToPlace, SectorsAndBytesNeedNoRead)
{
    // 512-byte sectors, 1000 of them, with the volume at sector 0.
    const GoTo::CDrive drive{512, 1000, 0};
    struct Case
    {
        GoTo::CTarget target;
        std::uint64_t sector;
        std::uint32_t byte;
    };
    // A byte offset splits into quotient and remainder by 512: 126977 is 248 * 512 + 1, so sector
    // 248, byte 1. The last case is the drive's final byte, 511999, at sector 999, byte 511.
    const Case cases[] = {
        {{Kind::Sector, 999}, 999, 0},
        {{Kind::Byte, 0x1F000}, 248, 0},
        {{Kind::Byte, 126977}, 248, 1},
        {{Kind::Byte, 1000 * 512 - 1}, 999, 511},
    };
    for (const Case& c : cases) {
        // The null source is allowed because sector and byte targets are worked out from the
        // drive's figures alone; NeedsReading tells a caller when that holds.
        const auto placed = GoTo::Place(c.target, drive, nullptr);
        const auto* place = std::get_if<GoTo::CPlace>(&placed);
        ASSERT_TRUE(place) << c.target.value;
        EXPECT_EQ(place->sector, c.sector) << c.target.value;
        EXPECT_EQ(place->byteInSector, c.byte) << c.target.value;
        EXPECT_FALSE(GoTo::NeedsReading(c.target));
    }
    // Both are the first place past the end: sector 1000, and byte 512000, which is the start of
    // that same sector.
    for (const GoTo::CTarget past : {GoTo::CTarget{Kind::Sector, 1000}, GoTo::CTarget{Kind::Byte, 1000 * 512}}) {
        const auto placed = GoTo::Place(past, drive, nullptr);
        ASSERT_TRUE(std::holds_alternative<GoTo::CError>(placed)) << past.value;
        EXPECT_EQ(std::get<GoTo::CError>(placed).textId, GoTo::kPastDriveEnd);
    }
}

// Volumes made by the formatters in a folder of the test's own.
class GoToVolumeTest : public testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Returns the path of the new image; the tests take an empty one as failure and stop.
    QString Volume(const QString& name, const QString& kind, const QString& size)
    {
        return DiskFixtures::MakeFixture(QStringLiteral("make-volume.sh"),
                                         {QStringLiteral("-o"), name, m_dir.path(), kind, size});
    }

    // What fsstat says on the line beginning `label`: its first number.
    static std::uint64_t Fsstat(const QString& image, const QString& label)
    {
        const DiskFixtures::ToolResult result = DiskFixtures::Run(QStringLiteral("fsstat"), {image});
        EXPECT_TRUE(result.Ok()) << result.errors.toStdString();
        // The label is escaped because some contain asterisks, as "** Cluster Area:" does. The
        // multiline option lets ^ match at each line of the output, and only the first number
        // after the label is captured, so a range gives its start.
        const QRegularExpression line(QStringLiteral("^\\s*%1\\s*(\\d+)").arg(QRegularExpression::escape(label)),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(result.output);
        EXPECT_TRUE(match.hasMatch()) << label.toStdString() << " in\n" << result.output.toStdString();
        // Without a match the capture is empty and this returns 0, with the failure already
        // recorded above.
        return match.captured(1).toULongLong();
    }

    // Takes typed text the whole way: open the image, parse, then place with the device as the
    // source to read from. `volumeFirstSector` is where the volume begins in the image, and the
    // sector in the result counts from the start of the image.
    static std::variant<GoTo::CPlace, GoTo::CError> Go(const QString& image, const char* typed,
                                                      std::uint64_t volumeFirstSector = 0)
    {
        CDriveSource source;
        source.path = image.toStdString();
        COpenResult opened = CSectorDevice::Open(source, DeviceAccess::Read);
        EXPECT_TRUE(opened);
        // EXPECT_TRUE only records the failure, and gtest's ASSERT macros can't be used in a
        // function that returns a value, so the early return is spelled out.
        if (!opened)
            return GoTo::CError{};
        const std::unique_ptr<CSectorDevice> device = std::move(*opened);
        const GoTo::CDrive drive{512, device->SizeBytes() / 512, volumeFirstSector, source};
        const auto parsed = GoTo::Parse(QString::fromUtf8(typed));
        EXPECT_TRUE(std::holds_alternative<GoTo::CTarget>(parsed)) << typed;
        // Throws if the text did not parse, so `typed` must be a valid form.
        const GoTo::CTarget target = std::get<GoTo::CTarget>(parsed);
        // Only cluster and record targets belong here; the others are placed without a device.
        EXPECT_TRUE(GoTo::NeedsReading(target)) << typed;
        return GoTo::Place(target, drive, device.get());
    }

    static std::uint64_t SectorOf(const std::variant<GoTo::CPlace, GoTo::CError>& placed, const char* what)
    {
        const auto* place = std::get_if<GoTo::CPlace>(&placed);
        // The streamed part is evaluated only when the check fails, which is just when the variant
        // holds the CError that std::get asks for.
        EXPECT_TRUE(place) << what << ": " << std::get<GoTo::CError>(placed).Text().toStdString();
        // All ones stands for "no place", so a comparison with a real sector fails as well and a
        // caller can test for it.
        return place ? place->sector : ~std::uint64_t{0};
    }

    // Gives 0 when the target was placed, so an unexpected success shows up as a wrong id.
    static unsigned ErrorOf(const std::variant<GoTo::CPlace, GoTo::CError>& placed)
    {
        const auto* error = std::get_if<GoTo::CError>(&placed);
        return error ? error->textId : 0;
    }

    // `sector` counts from the start of the file, as the sectors returned by Go do.
    static std::vector<std::uint8_t> Bytes(const QString& image, std::uint64_t sector, std::size_t length = 512)
    {
        return Fixtures::ReadFileBytes(image.toStdString(), sector * 512, length);
    }

    static std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
    {
        std::uint32_t value = 0;
        // memcpy because the offset need not be aligned; the four bytes from `offset` on must lie
        // within `bytes`.
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    QTemporaryDir m_dir;
};

TEST_F(GoToVolumeTest, FatClustersAsFsstatCountsThem)
{
    const QString image = Volume(QStringLiteral("fat.img"), QStringLiteral("fat32"), QStringLiteral("64M"));
    ASSERT_FALSE(image.isEmpty());
    const std::uint64_t clusterArea = Fsstat(image, QStringLiteral("** Cluster Area:"));
    // fsstat gives the cluster size in bytes but the cluster area in sectors, hence the division.
    const std::uint64_t clusterSectors = Fsstat(image, QStringLiteral("Cluster Size:")) / 512;
    const QString range = DiskFixtures::Run(QStringLiteral("fsstat"), {image}).output;
    // The last cluster is read from fsstat because it depends on how mkfs.fat laid out the volume.
    const QRegularExpressionMatch last = QRegularExpression(QStringLiteral("Total Cluster Range: 2 - (\\d+)")).match(range);
    ASSERT_TRUE(last.hasMatch());
    const std::string lastCluster = "c:" + last.captured(1).toStdString();

    EXPECT_EQ(SectorOf(Go(image, "c:2"), "c:2"), clusterArea);
    // FAT data clusters are numbered from 2, so cluster n starts at clusterArea + (n - 2) *
    // clusterSectors; cluster 12 lies 10 clusters in.
    EXPECT_EQ(SectorOf(Go(image, "c:12"), "c:12"), clusterArea + 10 * clusterSectors);
    EXPECT_EQ(SectorOf(Go(image, lastCluster.c_str()), "last"),
              clusterArea + (last.captured(1).toULongLong() - 2) * clusterSectors);
    // One past the last cluster must be refused, and the error carries the last valid number as
    // its argument.
    const std::string pastLast = "c:" + std::to_string(last.captured(1).toULongLong() + 1);
    const auto past = Go(image, pastLast.c_str());
    EXPECT_EQ(ErrorOf(past), GoTo::kPastLastCluster);
    EXPECT_EQ(std::get<GoTo::CError>(past).argument, last.captured(1));
    EXPECT_EQ(ErrorOf(Go(image, "c:1")), GoTo::kFirstFatCluster);
    // The record form is understood, but a FAT volume has no $MFT to look in.
    EXPECT_EQ(ErrorOf(Go(image, "mft:0")), GoTo::kNoNtfsVolume);
}

TEST_F(GoToVolumeTest, NtfsClustersAndRecordsLandOnTheirRecords)
{
    // The volume lies 2048 sectors into the image, as a partition does.
    const QString volume = Volume(QStringLiteral("ntfs.img"), QStringLiteral("ntfs"), QStringLiteral("32M"));
    ASSERT_FALSE(volume.isEmpty());
    // Taken from the volume alone, so this cluster number is relative to the volume and not to the
    // larger image built next.
    const std::uint64_t mftCluster = Fsstat(volume, QStringLiteral("First Cluster of MFT:"));
    const QString image = m_dir.filePath(QStringLiteral("disk.img"));
    // 1048576 zero bytes are 2048 sectors of 512; the volume is appended right after them.
    ASSERT_EQ(Fixtures::RunCommand("head -c 1048576 /dev/zero > " + Fixtures::Quote(image.toStdString()) + " && cat "
                                   + Fixtures::Quote(volume.toStdString()) + " >> "
                                   + Fixtures::Quote(image.toStdString())),
              0);
    constexpr std::uint64_t kVolumeStart = 2048;

    const std::string mft = "c:" + std::to_string(mftCluster);
    // The cluster is counted from the volume's start but the sector from the image's, so the 2048
    // sectors must be added exactly once for "FILE", the signature of an $MFT record, to be found
    // there.
    const std::uint64_t mftSector = SectorOf(Go(image, mft.c_str(), kVolumeStart), "$MFT cluster");
    const std::vector<std::uint8_t> first = Bytes(image, mftSector);
    EXPECT_EQ(std::memcmp(first.data(), "FILE", 4), 0);
    // Each record names its own number at 0x2C; mkntfs makes a $MFT of 27 records (istat).
    for (const std::uint32_t record : {0u, 5u, 26u}) {
        const std::string typed = "mft:" + std::to_string(record);
        const auto placed = Go(image, typed.c_str(), kVolumeStart);
        const std::uint64_t sector = SectorOf(placed, typed.c_str());
        // Stops before Bytes is asked to read at the "no place" value.
        ASSERT_NE(sector, ~std::uint64_t{0});
        const std::vector<std::uint8_t> bytes = Bytes(image, sector);
        EXPECT_EQ(std::memcmp(bytes.data(), "FILE", 4), 0) << typed;
        // The signature alone would match a neighbouring record too; the number stored in the
        // record shows that it is the right one.
        EXPECT_EQ(Le32(bytes, 0x2C), record) << typed;
        EXPECT_EQ(std::get<GoTo::CPlace>(placed).byteInSector, 0u);
    }
    // Records run from 0 to 26, so 27 is the first that does not exist.
    EXPECT_EQ(ErrorOf(Go(image, "mft:27", kVolumeStart)), GoTo::kNoSuchRecord);
    EXPECT_EQ(ErrorOf(Go(image, "mft:0")), GoTo::kNoNtfsVolume);  // sector 0 of the image is zeros
    // With the volume start left at 0 no volume is recognised, and a cluster target gets a
    // different error from a record target.
    EXPECT_EQ(ErrorOf(Go(image, "c:0")), GoTo::kNoClusterVolume);
}

TEST_F(GoToVolumeTest, ExtBlocksAndExfatClusters)
{
    const QString ext = Volume(QStringLiteral("ext.img"), QStringLiteral("ext4"), QStringLiteral("16M"));
    ASSERT_FALSE(ext.isEmpty());
    // The sector numbers below hold only for 1024-byte blocks, so any other size ends the test
    // here.
    ASSERT_EQ(Fsstat(ext, QStringLiteral("Block Size:")), 1024u);
    // Block 1 holds the superblock (1024-byte blocks), block 2 the group descriptors.
    const std::uint64_t superblock = SectorOf(Go(ext, "c:1"), "c:1");
    // ext blocks count from 0 and take two sectors each, so block 1 starts at sector 2.
    EXPECT_EQ(superblock, 2u);
    // The ext superblock's magic number 0xEF53, stored low byte first.
    EXPECT_EQ(Bytes(ext, superblock)[0x38], 0x53);
    EXPECT_EQ(Bytes(ext, superblock)[0x39], 0xEF);
    // 16 MiB in 1024-byte blocks makes 16384 blocks, 0 to 16383; the last starts at sector 32766.
    EXPECT_EQ(SectorOf(Go(ext, "c:16383"), "last block"), 2u * 16383);
    EXPECT_EQ(ErrorOf(Go(ext, "c:16384")), GoTo::kPastLastCluster);

    const QString exfat = m_dir.filePath(QStringLiteral("exfat.img"));
    // The sbin folders are added because mkfs.exfat may be installed there and an ordinary user's
    // PATH may lack them.
    ASSERT_EQ(Fixtures::RunCommand("truncate -s 16M " + Fixtures::Quote(exfat.toStdString())
                                   + " && PATH=$PATH:/usr/sbin:/sbin mkfs.exfat -L EXL "
                                   + Fixtures::Quote(exfat.toStdString()) + " >/dev/null"),
              0);
    // exFAT also numbers its clusters from 2, so c:2 is the first sector of the cluster heap.
    EXPECT_EQ(SectorOf(Go(exfat, "c:2"), "c:2"), Fsstat(exfat, QStringLiteral("** Cluster Heap:")));
    // The root directory's cluster, from the boot sector at 0x60, lands where fsstat puts it.
    const std::string root = "c:" + std::to_string(Le32(Bytes(exfat, 0), 0x60));
    // Checks a cluster number that the volume itself stores, where c:2 checks only the start of
    // the heap.
    EXPECT_EQ(SectorOf(Go(exfat, root.c_str()), "root"), Fsstat(exfat, QStringLiteral("*** Root Directory:")));
    EXPECT_EQ(ErrorOf(Go(exfat, "c:1")), GoTo::kFirstFatCluster);
}

TEST(GoToPlaceFailure, AReadThatFailsIsSaidAsSuch)
{
    class CFailingSource : public CSectorSource
    {
    public:
        IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
        {
            // No bytes transferred and a non-zero error, whatever the offset.
            return {offset, buffer.size(), 0, 5};
        }
        IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
        {
            return {offset, data.size(), 0, 5};
        }
    } failing;
    // Both kinds have to read the volume before they can be placed, so both must report the
    // failure.
    for (const Kind kind : {Kind::Cluster, Kind::MftRecord}) {
        // The volume starts at sector 63 of 100000, well inside the drive, so the range can't be
        // what fails. The argument expected below is that 63, the volume's first sector, and not
        // the 3 that was asked for.
        const auto placed = GoTo::Place({kind, 3}, {512, 100000, 63}, &failing);
        ASSERT_TRUE(std::holds_alternative<GoTo::CError>(placed));
        EXPECT_EQ(std::get<GoTo::CError>(placed).textId, GoTo::kUnreadable);
        EXPECT_EQ(std::get<GoTo::CError>(placed).argument, QStringLiteral("63"));
    }
}

}  // namespace
