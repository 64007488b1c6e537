// `--check` and `--explain` over images sfdisk made, on a machine whose only drives are the
// images the test attaches; and what `--check` reads of a disk with eight partitions.
#include "disk/StructureSupport.h"

#include "disk/DiskReport.h"
#include "platform/DriveMap.h"
#include "support/DriveTest.h"
#include "support/NbdDevice.h"
#include "tools/structure/StructureCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace StructureTest;

namespace {

// What one command left behind. Normal output and errors are kept apart because the tests require
// output to be empty when a command refuses its arguments or cannot finish.
struct COutcome
{
    // None of the tested commands is expected to return -1, so an outcome that was never filled in
    // cannot pass for a real result.
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the command as a function inside the test process, so it sees the same drive map the test
// has set up. Only one capture per stream can be active in GoogleTest, so calls must not be
// nested, and both captures have to be fetched afterwards to give the streams back.
COutcome RunCommand(int (*command)(const std::vector<std::string>&), const QStringList& arguments)
{
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    COutcome outcome;
    outcome.exitCode = command(texts);
    outcome.output = QString::fromStdString(testing::internal::GetCapturedStdout());
    outcome.errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    return outcome;
}

// An sfdisk script. The first partition covers sectors 2048 to 10239 and the second 10240 to
// 26623, with no gap between them. The tests look for the start 10240 and the name "Data" later,
// so a change here has to be carried over there.
const QString kTwoPartitions = QStringLiteral(
    "label: gpt\n"
    "start=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Data\"\n"
    "start=10240, size=16384, name=\"linux root\"\n");

class StructureCommandTest : public CDriveTest
{
protected:
    // A member of the fixture, so it is in force for the whole test, including the commands that
    // are run without a path.
    CMachineWithoutDrives m_machine;
};

} // namespace

TEST_F(StructureCommandTest, CheckAndReportNameTheZeroedPrimaryGptAndTheBackup)
{
    // The size is in MiB: 18 * 2048 = 36864 sectors, which puts the backup GPT header in sector
    // 36863. Both images come from the same script, so the damage below is what sets them apart.
    const QString clean = MakeImage(m_dir, QStringLiteral("clean.img"), 18, kTwoPartitions);
    const QString damaged = MakeImage(m_dir, QStringLiteral("damaged.img"), 18, kTwoPartitions);
    ASSERT_FALSE(clean.isEmpty() || damaged.isEmpty());
    // Byte 512 for 512 bytes is sector 1, the primary GPT header. The entries from sector 2 on
    // stay as they were.
    Damage(damaged, 512, 512);

    // The intact disk sets the baseline: exit code 0 and no output at all, so a script can rely on
    // either.
    const COutcome cleanCheck = RunCommand(StructureCommand::CheckCommand, {clean});
    EXPECT_EQ(cleanCheck.exitCode, 0) << cleanCheck.errors.toStdString();
    EXPECT_EQ(cleanCheck.output, QString());

    const COutcome check = RunCommand(StructureCommand::CheckCommand, {damaged});
    // 1 means the check ran and found damage, as opposed to 2 for a check that could not be done.
    // A finding is one line: the drive, the kind of structure, the sector and the explanation.
    EXPECT_EQ(check.exitCode, 1) << check.errors.toStdString();
    EXPECT_EQ(check.output, damaged + QStringLiteral(" gpt-header 1 Primary GPT header corrupt: no \"EFI PART\" "
                                                     "signature; the copy at sector 36863 is valid\n"));

    // Without a path: every drive of the machine (here: only the attached images).
    const COutcome every = RunCommand(StructureCommand::CheckCommand, {});
    EXPECT_EQ(every.exitCode, 1);
    // The intact image is checked in this run as well, and equal output shows that it adds no
    // line.
    EXPECT_EQ(every.output, check.output);

    // The partitions are still there, read from the backup; the disk's block says why.
    const COutcome report = RunCommand(DiskReport::ReportCommand, {});
    EXPECT_EQ(report.exitCode, 0);
    // Blocks are divided by a line of dashes, and empty pieces are dropped so that the count below
    // is that of the drives. The disks come before the letters, the intact one first.
    const QStringList blocks = report.output.split(QStringLiteral("-----\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 6) << report.output.toStdString(); // two disks, four letters
    EXPECT_FALSE(blocks[0].contains(QStringLiteral("Damage"))) << blocks[0].toStdString();
    EXPECT_TRUE(blocks[1].contains(QStringLiteral(
        "\tDamage              \tgpt-header at sector 1: Primary GPT header corrupt: no \"EFI PART\" signature; "
        "the copy at sector 36863 is valid\n")))
        << blocks[1].toStdString();
    // The damage belongs to the disk, so the blocks of its two letters must not repeat it.
    EXPECT_EQ(report.output.count(QStringLiteral("Damage")), 1);
}

TEST_F(StructureCommandTest, ExplainPrintsTheFieldsThenTheFindings)
{
    const QString path = MakeImage(m_dir, QStringLiteral("disk.img"), 18, kTwoPartitions);
    ASSERT_FALSE(path.isEmpty());
    // The backup entries take 32 sectors and the header one, so they start at 36864 - 33 = 36831.
    // The backup header itself is left intact, which lets the test see its fields together with a
    // finding about the entries.
    Damage(path, 36831 * 512, 512); // the first sector of the backup entries

    const COutcome mbr = RunCommand(StructureCommand::ExplainCommand, {path, QStringLiteral("0")});
    EXPECT_EQ(mbr.exitCode, 0) << mbr.errors.toStdString();
    // Split into lines so that whole lines are compared: offset, length in bytes, name and value.
    const QStringList lines = mbr.output.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("0x01C2 1 Partition[1].PartitionType 0xEE GPT"))) << mbr.output.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("0x01C6 4 Partition[1].StartingLBA 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("0x01FE 2 BootSignature 0xAA55")));

    const COutcome header = RunCommand(StructureCommand::ExplainCommand, {path, QStringLiteral("36863")});
    EXPECT_EQ(header.exitCode, 0);
    EXPECT_TRUE(header.output.startsWith(QStringLiteral("0x0000 8 Signature EFI PART\n")));
    EXPECT_TRUE(header.output.contains(QStringLiteral("\n0x0048 8 PartitionEntryLBA 36831\n")));
    // The empty line divides the fields from the findings. The text is compared only up to the
    // checksum, because sfdisk gives the disk and its partitions random identifiers and the
    // checksum changes with them.
    EXPECT_TRUE(header.output.contains(QStringLiteral(
        "\n\ngpt-entries 36831 Backup GPT partition entries corrupt: entry array CRC32 stored ")))
        << header.output.toStdString();

    // Sector 2 holds the primary entries, which were not touched, so this answer has to come with
    // no findings.
    const COutcome json = RunCommand(StructureCommand::ExplainCommand, {QStringLiteral("--json"), path, QStringLiteral("2")});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(json.output.toUtf8()).object();
    EXPECT_EQ(object.value(QStringLiteral("structure")).toString(), QStringLiteral("gpt-entries"));
    EXPECT_EQ(object.value(QStringLiteral("firstSector")).toInteger(), 2);
    const QJsonArray fields = object.value(QStringLiteral("fields")).toArray();
    // Gives an empty object when no field has the name. The comparisons below then fail with a
    // readable message, as a missing value turns into 0 or an empty string.
    const auto field = [&](const QString& name) {
        for (const QJsonValue& value : fields)
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value.toObject();
        return QJsonObject();
    };
    EXPECT_EQ(field(QStringLiteral("Entry[2].StartingLBA")).value(QStringLiteral("link")).toInteger(), 10240);
    // 10240 is 0x2800, and its eight bytes are stored lowest first: 00 28, then six zeros.
    EXPECT_EQ(field(QStringLiteral("Entry[2].StartingLBA")).value(QStringLiteral("bytes")).toString(),
              QStringLiteral("0028000000000000"));
    EXPECT_EQ(field(QStringLiteral("Entry[1].PartitionName")).value(QStringLiteral("value")).toString(), QStringLiteral("Data"));
    EXPECT_EQ(object.value(QStringLiteral("findings")).toArray().size(), 0);

    struct CCase
    {
        QStringList arguments;
        int exitCode;
        // Only a part of the expected message, looked for anywhere in the error output.
        const char* error;
    };
    // The disk ends at sector 36863, so 36864 is the first one refused. Sector 100 exists but lies
    // between the entry array and the first partition, so the request is valid and merely finds
    // nothing: that gives 1, while wrong arguments give 2.
    const CCase refused[] = {
        {{path}, 2, "usage: sectorix --explain DRIVE SECTOR [--json]"},
        {{path, QStringLiteral("0"), QStringLiteral("--xml")}, 2, "usage:"},
        {{path, QStringLiteral("36864")}, 2, "sector 36864 is past the end"},
        {{path, QStringLiteral("x")}, 2, "SECTOR"},
        {{path, QStringLiteral("100")}, 1, "sector 100 holds no structure that Sectorix knows"},
    };
    for (const CCase& c : refused) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const COutcome outcome = RunCommand(StructureCommand::ExplainCommand, c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.output, QString());
        EXPECT_TRUE(outcome.errors.contains(QString::fromUtf8(c.error))) << outcome.errors.toStdString();
    }
}

TEST_F(StructureCommandTest, ADriveThatCannotBeCheckedIsAnError)
{
    const QString path = MakeImage(m_dir, QStringLiteral("disk.img"), 18, kTwoPartitions);
    ASSERT_FALSE(path.isEmpty());
    // The first drive is intact and would give 0 alone. One drive that cannot be opened has to
    // decide the exit code, or a script would take the pair as checked.
    const COutcome missing = RunCommand(StructureCommand::CheckCommand, {path, m_dir.filePath(QStringLiteral("none.img"))});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.errors.contains(QStringLiteral("none.img"))) << missing.errors.toStdString();
}

// A disk whose backup GPT lies on bad sectors (nbdkit's ddrescue filter, seen as a file through
// nbdfuse): the check cannot say the disk is clean, so it fails and names the sector.
TEST_F(StructureCommandTest, ABadSectorInATableIsAnErrorNotClean)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    const QString image = MakeImage(m_dir, QStringLiteral("disk.img"), 18, kTwoPartitions);
    ASSERT_FALSE(image.isEmpty());
    QFile map(m_dir.filePath(QStringLiteral("disk.map")));
    // The map states ranges in hexadecimal bytes, with + for good and - for bad. 36831 * 512 is
    // 0x011fbe00, the length of the good part and the start of the bad one, and 33 * 512 is
    // 0x00004200.
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    // ddrescue map: the last 33 sectors (the backup entries and header) bad.
    map.write(QStringLiteral("# Mapfile\n0x00000000     +\n0x00000000  0x%1  +\n0x%2  0x%3  -\n")
                  .arg(36831 * 512, 8, 16, QLatin1Char('0'))
                  .arg(36831 * 512, 8, 16, QLatin1Char('0'))
                  .arg(33 * 512, 8, 16, QLatin1Char('0'))
                  .toLatin1());
    // Closing writes out what is still buffered, so the filter finds the complete map when the
    // server starts.
    map.close();
    Fixtures::CNbdDevice::Setup setup;
    setup.filters = {"ddrescue"};
    setup.parameters = {image.toStdString(), "ddrescue-mapfile=" + map.fileName().toStdString()};
    setup.readOnly = true;
    std::string why;
    const auto device = Fixtures::CNbdDevice::Start(m_dir.path().toStdString(), setup, &why);
    ASSERT_TRUE(device) << why;

    const QString path = QString::fromStdString(device->FilePath());
    const COutcome check = RunCommand(StructureCommand::CheckCommand, {path});
    // The primary GPT can be read and is intact, yet the result is neither 0 nor 1, because the
    // backup could not be compared.
    EXPECT_EQ(check.exitCode, 2);
    EXPECT_EQ(check.output, QString());
    // The backup header, in the last of the 33 bad sectors, is the one reported.
    EXPECT_TRUE(check.errors.contains(path + QStringLiteral(": sector 36863 cannot be read: Input/output error")))
        << check.errors.toStdString();
}

// The reads of `--check` of a GPT disk with eight partitions: each structure and its backup
// once, whatever the modules that look at them.
TEST_F(StructureCommandTest, CheckReadsEachStructureAndItsBackupOnce)
{
    // Eight partitions of 4096 sectors, one after another: n = 0 starts at 2048 and n = 7 at
    // 30720, ending at 34815. That leaves room for the backup GPT at the end of the 40960 sectors.
    QString script = QStringLiteral("label: gpt\n");
    for (int n = 0; n < 8; ++n)
        script += QStringLiteral("start=%1, size=4096\n").arg(2048 + n * 4096);
    const QString path = MakeImage(m_dir, QStringLiteral("eight.img"), 20, script);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(CDriveMap::Attach({path.toStdString()}).empty());
    // Positions have a meaning only within one state of the drive map, so the same snapshot serves
    // to find the positions and to check them.
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();

    // Every read, by source and by sector range.
    struct CRead
    {
        CDriveSource source;
        std::uint64_t offset;
        std::size_t length;
    };
    // Guards `reads`, so that the list stays whole even if reads arrive from more than one thread.
    std::mutex mutex;
    std::vector<CRead> reads;
    // Stands between the check and the real device. It notes each request before passing it on, so
    // a read that fails or comes back short is listed too, with the length that was asked for.
    class CCountingSource final : public CSectorSource
    {
    public:
        CCountingSource(std::unique_ptr<CSectorSource> device, std::function<void(std::uint64_t, std::size_t)> count)
            : m_device(std::move(device)), m_count(std::move(count))
        {
        }
        IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
        {
            m_count(offset, buffer.size());
            return m_device->Read(offset, buffer);
        }
        // A check has no reason to write. An attempt gets a read-only error instead of reaching
        // the image.
        IoResult Write(std::uint64_t, std::span<const std::uint8_t>) override { return {0, 0, 0, EROFS}; }

    private:
        std::unique_ptr<CSectorSource> m_device;
        std::function<void(std::uint64_t, std::size_t)> m_count;
    };
    const StructureCommand::SourceOpener opener = [&](const CDriveSource& source, int* error) -> std::unique_ptr<CSectorSource> {
        // When the drive cannot be opened, null goes back to the caller together with whatever
        // OpenForReading put in `error`.
        auto device = StructureCommand::OpenForReading(source, error);
        if (!device)
            return nullptr;
        // `source` is copied into the callback because it is a reference parameter and the reads
        // come after the opener has returned. The list and the mutex are taken by reference and
        // outlive the sources made here.
        return std::make_unique<CCountingSource>(std::move(device), [&, source](std::uint64_t offset, std::size_t length) {
            const std::lock_guard lock(mutex);
            reads.push_back({source, offset, length});
        });
    };

    std::vector<std::string> unplaced;
    // Paths that have no place in the snapshot are gathered in `unplaced`; an empty list shows
    // that the image was found.
    const std::vector<int> positions = StructureCommand::PositionsToCheck(*snapshot, {path.toStdString()}, unplaced);
    EXPECT_TRUE(unplaced.empty());
    ASSERT_EQ(positions.size(), 9u); // the disk and its eight letters
    for (const int position : positions) {
        const StructureCommand::CDriveCheck check = StructureCommand::CheckDrive(*snapshot, position, opener);
        EXPECT_EQ(check.error, 0);
        // front() is evaluated only when the expectation fails, which is when the list has an
        // element.
        EXPECT_TRUE(check.findings.empty()) << check.findings.front().text.toStdString();
    }
    // No byte of a drive read twice.
    for (std::size_t a = 0; a < reads.size(); ++a) {
        // Compares each pair once. Two ranges are apart when one ends at or before the start of
        // the other: 0+512 and 512+512 pass, 0+1024 and 512+512 do not.
        for (std::size_t b = a + 1; b < reads.size(); ++b) {
            // Offsets count from the start of their own source, so ranges of different sources
            // cannot be compared: offset 0 of a letter is not offset 0 of the disk.
            if (reads[a].source == reads[b].source) {
                EXPECT_TRUE(reads[a].offset + reads[a].length <= reads[b].offset ||
                            reads[b].offset + reads[b].length <= reads[a].offset)
                    << reads[a].source.path << " @" << reads[a].source.firstByte << ": " << reads[a].offset << "+"
                    << reads[a].length << " and " << reads[b].offset << "+" << reads[b].length;
            }
        }
    }
    // The disk's tables: the protective MBR, both headers and both entry arrays.
    const auto readOf = [&](std::uint64_t sector) {
        // Counts the reads that contain the sector's first byte, so one large read over several
        // sectors counts for each of them. A first byte of 0 picks out the disk, since the
        // partitions start further in.
        return std::count_if(reads.begin(), reads.end(), [&](const CRead& read) {
            return read.source.firstByte == 0 && read.offset <= sector * 512 && sector * 512 < read.offset + read.length;
        });
    };
    // One MiB is 2048 sectors, hence the shift by 11: 20 MiB give 40960 sectors and the last is
    // 40959. The backup entries begin 32 sectors before it, at 40927.
    const std::uint64_t last = (20 << 11) - 1;
    // The constants are written as std::uint64_t because a braced list in a range-for needs a
    // single element type.
    for (const std::uint64_t sector : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, last - 32, last})
        EXPECT_EQ(readOf(sector), 1) << "sector " << sector;
}

// A FAT32 volume inside an MBR disk whose boot sector differs from its backup: `--check` of the disk
// and the report say it once, for the letter, in the letter's sectors.
TEST_F(StructureCommandTest, AVolumeFindingIsSaidOnceForItsLetter)
{
    const QString path = DiskFixtures::MakeFixture(
        QStringLiteral("make-disk.sh"),
        {m_dir.path(), QStringLiteral("mbr"), QStringLiteral("80M"), QStringLiteral("2048:133120:c:fat32:DISKFAT")});
    ASSERT_FALSE(path.isEmpty());
    // The volume begins at byte 2048 * 512, and the label of a FAT32 boot sector is 71 bytes into
    // it. The text is padded to the label's 11 bytes, so the fields next to it keep their values
    // and the backup differs in the label alone.
    Patch(path, 2048 * 512 + 71, "DAMAGED    ");

    const COutcome check = RunCommand(StructureCommand::CheckCommand, {path});
    EXPECT_EQ(check.exitCode, 1) << check.errors.toStdString();
    const QStringList lines = check.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The path names the disk, and its check takes in the volumes on it. One line shows that the
    // disk and the letter do not both report the same damage.
    ASSERT_EQ(lines.size(), 1) << check.output.toStdString();
    // Sector 0 counts from the start of the volume; on the disk it is sector 2048.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("C: fat-boot 0 "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("BS_VolLab"))) << lines[0].toStdString();

    const COutcome report = RunCommand(DiskReport::ReportCommand, {});
    EXPECT_EQ(report.output.count(QStringLiteral("Damage")), 1) << report.output.toStdString();
}

namespace {

// Over the machine's own drives: a loop device is a hard disk there, as the user's disks are.
class StructureOfHostDiskTest : public CDriveTest
{
};

} // namespace

// A loop device holding FAT32 over the whole device (no partition table): the decoder sees
// the boot sector at sector 0, not an MBR, and the check finds the volume's damage once.
TEST_F(StructureOfHostDiskTest, AWholeDiskFileSystemIsTheVolumeAtSectorZero)
{
    // Loop devices depend on the machine and its permissions, so their absence skips the test
    // instead of failing it.
    if (const auto why = DiskFixtures::LoopDevice::Unavailable())
        GTEST_SKIP() << *why;
    const QString image = DiskFixtures::MakeFixture(QStringLiteral("make-volume.sh"),
                                                    {m_dir.path(), QStringLiteral("fat32"), QStringLiteral("64M")});
    ASSERT_FALSE(image.isEmpty());
    // The file system starts at byte 0 of the image, so the label is at 71 with nothing added. The
    // change is made before the loop device is set up over the file.
    Patch(image, 71, "DAMAGED    ");
    DiskFixtures::LoopDevice loop(image);
    ASSERT_TRUE(loop.Error().empty()) << loop.Error();
    const QString device = loop.Device();
    // Named as the user names it, so that it gets a position whatever the machine has.
    ASSERT_TRUE(CDriveMap::Attach({device.toStdString()}).empty());
    const std::optional<int> position = CDriveMap::Current()->PositionOf(device.toStdString());
    ASSERT_TRUE(position);
    // Positions from kPhysicalPositions on are not those of hard disks. What is tested here
    // applies to a hard disk, so a machine without a free place for one skips the rest.
    if (*position >= CDriveMap::kPhysicalPositions)
        GTEST_SKIP() << "the loop device got no hard-disk position here";

    const COutcome explain = RunCommand(StructureCommand::ExplainCommand, {QStringLiteral("--json"), device, QStringLiteral("0")});
    EXPECT_EQ(explain.exitCode, 0) << explain.errors.toStdString();
    // A FAT boot sector ends in the same 55 AA signature as an MBR, so that signature alone cannot
    // tell them apart; the answer has to be the boot sector.
    EXPECT_EQ(QJsonDocument::fromJson(explain.output.toUtf8()).object().value(QStringLiteral("structure")).toString(),
              QStringLiteral("fat-boot"))
        << explain.output.toStdString();

    const COutcome check = RunCommand(StructureCommand::CheckCommand, {device});
    EXPECT_EQ(check.exitCode, 1) << check.errors.toStdString();
    const QStringList lines = check.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << check.output.toStdString();
    // Only the middle of the line is compared, as the name in front of it depends on the machine.
    // Sector 0 is the same for the volume and the device here.
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" fat-boot 0 "))) << lines[0].toStdString();
}
