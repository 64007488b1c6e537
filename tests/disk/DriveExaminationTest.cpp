// Drive examination over real images (and, as root, a loop device): what one refresh reads,
// and the on-disk values checked against the device. Links the window-free disk library only.
#include "disk/DiskReport.h"
#include "disk/DriveExamination.h"
#include "platform/FileSystemTypes.h"
#include "support/Fixtures.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace Fixtures;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Counts every probe a snapshot makes, by kind and source, and every request it makes of the
// devices.
class CCountingReader : public CDriveReader
{
public:
    IoResult Read(const CDriveSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_requests[source.path];
        }
        return CDriveReader::Read(source, offset, buffer);
    }
    CQueryResult<std::vector<BlkidProbe::CTableEntry>> PartitionTable(CDriveBytes& disk) override
    {
        Count("table", disk.Source());
        return CDriveReader::PartitionTable(disk);
    }
    CQueryResult<BlkidProbe::CFileSystem> FileSystem(CDriveBytes& volume) override
    {
        Count("file system", volume.Source());
        return CDriveReader::FileSystem(volume);
    }
    CQueryResult<CFreeSpace> BootSectorCounts(CDriveBytes& volume) override
    {
        Count("boot sector", volume.Source());
        return CDriveReader::BootSectorCounts(volume);
    }

    // The requests made of the paths that begin with `prefix`.
    int Requests(const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        int total = 0;
        for (const auto& [path, count] : m_requests)
            total += path.rfind(prefix, 0) == 0 ? count : 0;
        return total;
    }

    std::map<std::string, int> Counts() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    int Total(const std::string& kind) const
    {
        int total = 0;
        for (const auto& [key, count] : Counts())
            total += key.rfind(kind, 0) == 0 ? count : 0;
        return total;
    }

private:
    void Count(const std::string& kind, const CDriveSource& source)
    {
        std::lock_guard lock(m_mutex);
        ++m_counts[kind + " " + source.path + "@" + std::to_string(source.firstByte)];
    }

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::map<std::string, int> m_requests;
};

// Three primary partitions and a logical drive in an extended one: four volumes.
const std::vector<CPartitionSpec> kFourVolumes = {
    {2048, 16384, "7", Content::Ntfs, "ONE"},
    {18432, 16384, "1", Content::Fat12, "TWO"},
    {34816, 16384, "1", Content::Fat12, "THREE"},
    {51200, 79872, "5", Content::Nothing, ""},
    {53248, 16384, "1", Content::Fat12, "FIVE"},
};

// The four file systems of the slow-disk benchmark on one 64 MiB disk.
const std::vector<CPartitionSpec> kFourFileSystems = {
    {2048, 16384, "6", Content::Fat16, "SIXTEEN"},
    {18432, 69632, "c", Content::Fat32, "THIRTYTWO"},
    {88064, 16384, "7", Content::Ntfs, "NEWTECH"},
    {104448, 26624, "83", Content::Ext4, "EXTFOUR"},
};

class DriveExaminationTest : public ::testing::Test
{
protected:
    void SetUp() override { CDriveMap::DetachAll(); }
    void TearDown() override { CDriveMap::DetachAll(); }

    // Every query of a refresh, twice over, as the report and the drive objects make them.
    static void ExamineEverything(const CDriveSnapshot& snapshot)
    {
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n)
                DriveExamination::ExaminePhysical(snapshot, n);
            for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
                DriveExamination::ExamineLogical(snapshot, n);
        }
        DiskReport::StatusReport(snapshot);
    }

    static void ExpectEachReadOnce(const CCountingReader& reader)
    {
        for (const auto& [key, count] : reader.Counts())
            EXPECT_EQ(count, 1) << key;
    }

    // The letter whose bytes are `source` in `snapshot`, or -1.
    static int LetterOf(const CDriveSnapshot& snapshot, const CDriveSource& source)
    {
        for (int n = 0; n < CDriveMap::kLogicalPositions; ++n)
            if (snapshot.LogicalSource(n) == source)
                return n;
        return -1;
    }

    CTempDir m_dir;
};

TEST_F(DriveExaminationTest, OneRefreshReadsEachVolumeOnce)
{
    const std::string image = m_dir.File("four.img");
    std::string why;
    ASSERT_TRUE(MakePartitionedImage(image, 64 * kMiB, TableType::Mbr, kFourVolumes, &why)) << why;
    ASSERT_TRUE(CDriveMap::Attach({image}).empty());
    const auto reader = std::make_shared<CCountingReader>();
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot(reader);
    ExamineEverything(*snapshot);

    ExpectEachReadOnce(*reader);
    for (const CPartitionSpec& spec : kFourVolumes) {
        if (spec.content == Content::Nothing)
            continue;
        const CDriveSource volume{image, spec.startSector * 512, spec.sizeSectors * 512};
        EXPECT_GE(LetterOf(*snapshot, volume), 2) << spec.label;
        EXPECT_EQ(reader->Counts()["file system " + image + "@" + std::to_string(volume.firstByte)], 1) << spec.label;
        EXPECT_EQ(reader->Counts()["boot sector " + image + "@" + std::to_string(volume.firstByte)], 1) << spec.label;
    }
    EXPECT_EQ(reader->Total("table " + image), 0) << "the image's table was read when it was attached";
}

TEST_F(DriveExaminationTest, OneRefreshReadsALoopDisksTableOnceForAllItsPartitions)
{
    if (!IsRoot())
        GTEST_SKIP() << "loop devices need root; run the tests as root to cover them";
    const std::string image = m_dir.File("four.img");
    std::string why;
    ASSERT_TRUE(MakePartitionedImage(image, 64 * kMiB, TableType::Mbr, kFourVolumes, &why)) << why;
    std::optional<CLoopDevice> loop = CLoopDevice::Attach(image, "", true, &why);
    if (!loop)
        GTEST_SKIP() << "no loop device with partitions could be made: " << why;
    // Named as the user names it, so that it gets a position whatever the machine has.
    ASSERT_EQ(CDriveMap::Attach({loop->Path()}).size(), 0u);
    const auto reader = std::make_shared<CCountingReader>();
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot(reader);
    ExamineEverything(*snapshot);

    ExpectEachReadOnce(*reader);
    for (int number : {1, 2, 3, 5}) {
        const int letter = LetterOf(*snapshot, CDriveSource{loop->PartitionPath(number), 0, 0});
        ASSERT_GE(letter, 2) << number;
        EXPECT_EQ(snapshot->PartitionInfo(letter).value_or(CPartitionInfo{}).type, number == 1 ? 0x07 : 0x01);
    }
    EXPECT_EQ(reader->Counts()["table " + loop->Path() + "@0"], 1) << "one table read for four partitions";
}

// Each table and each volume's head is read in one request, and the probes that work from what
// was read find what libblkid finds on the device itself. On the image and, as root, on a loop
// device with partition nodes (the table is then read by the examination too).
TEST_F(DriveExaminationTest, AFourFileSystemDiskIsExaminedInAFewRequests)
{
    const std::string image = m_dir.File("four.img");
    std::string why;
    ASSERT_TRUE(MakePartitionedImage(image, 64 * kMiB, TableType::Mbr, kFourFileSystems, &why)) << why;
    std::optional<CLoopDevice> loop;
    if (IsRoot())
        loop = CLoopDevice::Attach(image, "", true, &why);
    for (const bool onLoop : {false, true}) {
        if (onLoop && !loop)
            continue;
        SCOPED_TRACE(onLoop ? "loop device" : "image");
        CDriveMap::DetachAll();
        if (!onLoop)
            ASSERT_TRUE(CDriveMap::Attach({image}).empty());
        const auto reader = std::make_shared<CCountingReader>();
        const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot(reader);
        std::vector<CDriveSource> volumes;
        for (std::size_t n = 0; n < kFourFileSystems.size(); ++n) {
            const CPartitionSpec& spec = kFourFileSystems[n];
            volumes.push_back(onLoop ? CDriveSource{loop->PartitionPath(static_cast<int>(n) + 1), 0, 0}
                                     : CDriveSource{image, spec.startSector * 512, spec.sizeSectors * 512});
        }
        if (onLoop && LetterOf(*snapshot, volumes.front()) < 0)
            continue;  // the machine's drives fill every position
        ExamineEverything(*snapshot);

        // The table (on the loop device: the image's was read when it was attached), four
        // heads, and the root folders that lie past them; the FATs and the MFT records lie in
        // the heads.
        EXPECT_LE(reader->Requests(onLoop ? loop->Path() : image), onLoop ? 8 : 7);
        ExpectEachReadOnce(*reader);
        for (std::size_t n = 0; n < volumes.size(); ++n) {
            const int letter = LetterOf(*snapshot, volumes[n]);
            ASSERT_GE(letter, 2) << kFourFileSystems[n].label;
            const CLogicalExamination found = DriveExamination::ExamineLogical(*snapshot, letter);
            const auto direct = BlkidProbe::ProbeFileSystem(volumes[n]);
            ASSERT_TRUE(direct) << kFourFileSystems[n].label;
            ASSERT_TRUE(found.volume) << kFourFileSystems[n].label;
            EXPECT_EQ(found.volume->label, direct->label);
            EXPECT_EQ(found.volume->label, kFourFileSystems[n].label);
            EXPECT_EQ(found.volume->fileSystemName, FileSystemTypes::DisplayName(direct->type, direct->version));
            EXPECT_EQ(found.volume->serial, FileSystemTypes::SerialFromUuid(direct->type, direct->uuid));
            ASSERT_TRUE(found.partition);
            EXPECT_EQ(found.partition->type, std::stoul(kFourFileSystems[n].type, nullptr, 16));
        }
    }
}

// A FAT volume whose boot sector counts 4096-byte sectors, in a file of 512-byte sectors.
TEST_F(DriveExaminationTest, TheBootSectorsSectorSizeNeverReplacesTheDevices)
{
    std::string why;
    const std::vector<std::string> made =
        MakeFixture("make-volume.sh", {"-s", "4096", m_dir.Path().string(), "fat16", "16M", "BIGSECTORS"}, &why);
    ASSERT_EQ(made.size(), 1u) << why;
    const std::string volume = made.front();
    std::string output;
    ASSERT_EQ(RunCommand("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n -v " + Quote(volume), &output), 0) << output;
    const std::uint64_t clusterBytes = std::stoull(output.substr(output.rfind('\n', output.find(" bytes per cluster")) + 1));
    const std::uint64_t dataClusters = std::stoull(output.substr(output.rfind('\n', output.find(" data clusters")) + 1));
    ASSERT_EQ(CDriveMap::Attach({volume}).size(), 0u);
    const auto snapshot = CDriveMap::TakeSnapshot();
    const int letter = LetterOf(*snapshot, CDriveSource{volume, 0, 0});
    ASSERT_GE(letter, 2);

    const CLogicalExamination found = DriveExamination::ExamineLogical(*snapshot, letter);
    ASSERT_TRUE(found.freeSpace);
    EXPECT_EQ(found.freeSpace->bytesPerSector, 512u) << "the file's sectors, not the BPB's 4096";
    EXPECT_EQ(found.freeSpace->sectorsPerCluster, clusterBytes / 512);
    EXPECT_EQ(found.freeSpace->totalClusters, dataClusters);
    DiskTexts::LogicalDiskData data;
    DriveExamination::Merge(data, found);
    EXPECT_EQ(DiskTexts::LogicalTotalSectors(data), 16 * kMiB / 512) << "every 512-byte sector can be viewed";
}

// An NTFS boot sector that claims 2^64 - 1 sectors on an 8 MiB volume.
TEST_F(DriveExaminationTest, TotalsThatCannotFitTheVolumeReadUnknow)
{
    const std::string volume = m_dir.File("ntfs.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(volume, 8 * kMiB, Content::Ntfs, "HUGE", &why)) << why;
    WriteFileBytes(volume, 0x28, std::vector<std::uint8_t>(8, 0xFF));
    ASSERT_EQ(CDriveMap::Attach({volume}).size(), 0u);
    const auto snapshot = CDriveMap::TakeSnapshot();
    const int letter = LetterOf(*snapshot, CDriveSource{volume, 0, 0});
    ASSERT_GE(letter, 2);

    DiskTexts::LogicalDiskData data;
    DriveExamination::Merge(data, DriveExamination::ExamineLogical(*snapshot, letter));
    EXPECT_EQ(data.totalClusters, 0u);
    bool found = false;
    for (const DiskTexts::LabelValue& line : DiskTexts::LogicalDiskLines(data))
        if (line.labelId == 1782) {
            found = true;
            EXPECT_EQ(line.value, QStringLiteral("Unknow"));
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(DiskTexts::LogicalTotalSectors(data), 8 * kMiB / 512) << "the volume's own length still counts";
}

// A drive that went away after it was attached: examining it logs the failed open with the
// path and errno under the disk layer's category (at info level), and the drive is absent.
TEST_F(DriveExaminationTest, ADriveThatNoLongerOpensIsLoggedWithItsPathAndErrno)
{
    const std::string volume = m_dir.File("gone.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(volume, 8 * kMiB, Content::Fat12, "GONE", &why)) << why;
    ASSERT_EQ(CDriveMap::Attach({volume}).size(), 0u);
    const auto snapshot = CDriveMap::TakeSnapshot();
    const int letter = LetterOf(*snapshot, CDriveSource{volume, 0, 0});
    ASSERT_GE(letter, 2);
    std::filesystem::remove(volume);

    const CMessageCapture log;
    const CLogicalExamination found = DriveExamination::ExamineLogical(*snapshot, letter);
    EXPECT_FALSE(found.present);
    const QStringList logged = log.Texts("sectorix.disk", QtInfoMsg);
    // The queries that fail after the open are logged with the path, the offset and the errno too.
    for (const QString& line : logged)
        EXPECT_TRUE(line.contains(QString::fromStdString(volume)) && line.contains(QStringLiteral(" (errno ")))
            << line.toStdString();
    EXPECT_EQ(logged.filter(QStringLiteral("cannot open")), QStringList{QStringLiteral("cannot open %1: No such file or directory (errno 2)")
                                     .arg(QString::fromStdString(volume))});
}

}  // namespace
