// `--repair` as a user runs it, on images the test makes with the real formatters and damages
// on its own copies: after the repair the field's own tools (sfdisk, fsstat, fsck.fat) and
// `--check` find the structure whole, and `--undo` of every write the repair journalled gives
// back the damaged bytes exactly. A repair is refused, with nothing written, when the copy it
// would come from is damaged too.
#include "support/Fixtures.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Fixtures;

// Being 64 bits wide, it keeps the offset products 64-bit as well: byte 50 of sector 6 is 6 * 512
// + 50 = 3122.
constexpr std::uint64_t kSectorBytes = 512;

// What a finished process left behind. A test looks at the exit status first and prints the two
// texts when it is not the expected one.
struct CRun
{
    // Stays -1 when the program does not start, crashes or runs out of time, so such a run cannot
    // pass for an exit status of 0, 1 or 2.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// gtest makes a new object of this class for each test, so the state directory and the images of
// one test are not seen by the next.
class RepairCommandTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no program is started without a
    // state directory of the test's own.
    void SetUp() override { ASSERT_TRUE(m_state.isValid()); }

    CRun Run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Runs of one test share this directory: `--undo` is another process than the `--repair`
        // before it and has to find what that one journalled. The user's own state stays out of
        // it.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_state.filePath(QStringLiteral("config")));
        // The tests look for English words such as "corrupt" in what the programs print, so the
        // messages must not come translated.
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // With its input closed, a program that asks a question reads end of file instead of
        // waiting for an answer until the timeout.
        process.closeWriteChannel();
        CRun run;
        // Also false when the program could not be started. The process object kills a program
        // still running when it goes out of scope.
        if (!process.waitForFinished(120000))
            return run;
        // The exit code means something only after a normal exit; a crash is turned into -1.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    CRun Sectorix(const std::vector<std::string>& arguments) const
    {
        // The list goes to the program without a shell, so a path with spaces or quotes stays one
        // argument.
        QStringList list;
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        return Run(QStringLiteral(SECTORIX_BINARY_DIR "/sectorix"), list);
    }

    // A tool of the field that reads `image` (sfdisk with --list, fsstat).
    CRun Tool(const QString& program, const std::string& image) const
    {
        QStringList arguments;
        // Without --list sfdisk would read a new partition table from its input instead of
        // printing the one there is.
        if (program == QLatin1String("sfdisk"))
            arguments << QStringLiteral("--list");
        return Run(program, arguments << QString::fromStdString(image));
    }

    // The size is asked anew at each call, so an image that grew or shrank compares as different
    // too.
    static std::vector<std::uint8_t> WholeFile(const std::string& path)
    {
        return ReadFileBytes(path, 0, std::filesystem::file_size(path));
    }

    // The repair with --yes succeeds; the journal IDs it printed, one per sector written.
    std::vector<std::string> Repair(const std::string& image, const std::string& kind) const
    {
        // Not on a terminal and without --yes: nothing is written.
        const auto before = WholeFile(image);
        const CRun unasked = Sectorix({"--repair", image, kind});
        EXPECT_EQ(unasked.exitCode, 2);
        EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;
        EXPECT_EQ(WholeFile(image), before);

        // The checks in here are EXPECTs because gtest's fatal ASSERTs work only in functions
        // returning void; after a failure the caller still gets whatever IDs were found.
        const CRun run = Sectorix({"--repair", image, kind, "--yes"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::vector<std::string> ids;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const std::string mark = ", journalled as ";
            // The ID is the rest of the line after the mark; lines without the mark are passed
            // over. The IDs keep the order of printing, which UndoAll relies on.
            if (const auto at = line.find(mark); at != std::string::npos)
                ids.push_back(line.substr(at + mark.size()));
        }
        EXPECT_FALSE(ids.empty()) << run.out;
        return ids;
    }

    // Every repair write undone, the last first: the image is the damaged one again.
    void UndoAll(const std::string& image, const std::vector<std::string>& ids,
                 const std::vector<std::uint8_t>& damaged) const
    {
        // An undo is refused when the sector no longer holds what its write left, so a sector
        // written twice can only be taken back from its latest write.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            const CRun undone = Sectorix({"--undo", *id, "--yes"});
            EXPECT_EQ(undone.exitCode, 0) << undone.err;
        }
        EXPECT_TRUE(WholeFile(image) == damaged) << "the undone repair does not give the damaged bytes back";
    }

    QTemporaryDir m_state;
    CTempDir m_dir;
};

// The backup at the disk's end is left whole and is the source of the repair.
TEST_F(RepairCommandTest, ZeroedPrimaryGptHeaderIsRebuiltFromTheBackupAndUndone)
{
    std::string why;
    const auto made = MakeFixture("make-partitioned.sh", {m_dir.Path().string(), "gpt"}, &why);
    ASSERT_FALSE(made.empty()) << why;
    const std::string image = made[0];
    // Taken before the damage, as the final comparison needs the header as the formatter wrote it.
    const auto pristine = WholeFile(image);
    // Sector 1, bytes 512 to 1023, holds the primary header. The protective MBR in sector 0 and
    // the partition entries after the header stay as they are.
    WriteFileBytes(image, 1 * kSectorBytes, std::vector<std::uint8_t>(kSectorBytes, 0));
    const auto damaged = WholeFile(image);
    // Shows that sfdisk reports this damage; without it, the missing word after the repair would
    // prove nothing.
    ASSERT_NE(Tool(QStringLiteral("sfdisk"), image).err.find("corrupt"), std::string::npos)
        << "sfdisk does not see the damage";
    const CRun damage = Sectorix({"--check", image});
    ASSERT_EQ(damage.exitCode, 1) << damage.out << damage.err;

    const auto ids = Repair(image, "gpt");
    EXPECT_EQ(ids.size(), 1u) << "only the header sector differs from what the backup gives";
    const CRun listed = Tool(QStringLiteral("sfdisk"), image);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ((listed.out + listed.err).find("corrupt"), std::string::npos) << listed.out << listed.err;
    const CRun check = Sectorix({"--check", image});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(WholeFile(image) == pristine) << "the rebuilt header is not the one sfdisk wrote";

    // Has to come before the undo, while the image is whole. Status 1 means nothing to repair,
    // unlike the 2 of a refusal.
    EXPECT_EQ(Sectorix({"--repair", image, "gpt", "--yes"}).exitCode, 1) << "nothing left to repair";
    UndoAll(image, ids, damaged);
}

TEST_F(RepairCommandTest, BackupGptIsRebuiltFromThePrimaryWithEntriesAndCrcs)
{
    std::string why;
    const auto made = MakeFixture("make-partitioned.sh", {m_dir.Path().string(), "gpt"}, &why);
    ASSERT_FALSE(made.empty()) << why;
    const std::string image = made[0];
    const auto pristine = WholeFile(image);
    // The backup header is the last sector, sectors - 1, with its entries right before it. On a
    // disk of 65536 sectors the write below clears 65532 to 65535.
    const std::uint64_t sectors = pristine.size() / kSectorBytes;
    // The backup's header and its last entries sectors gone.
    WriteFileBytes(image, (sectors - 4) * kSectorBytes, std::vector<std::uint8_t>(4 * kSectorBytes, 0));
    const auto damaged = WholeFile(image);

    // The same kind as for a damaged primary: the command line does not say which copy is the bad
    // one.
    const auto ids = Repair(image, "gpt");
    EXPECT_EQ(Sectorix({"--check", image}).exitCode, 0);
    EXPECT_TRUE(WholeFile(image) == pristine);
    UndoAll(image, ids, damaged);
}

TEST_F(RepairCommandTest, ZeroedNtfsBootSectorComesBackFromTheVolumesLastSector)
{
    const std::string image = m_dir.File("ntfs.img");
    std::string why;
    // 16 MiB are 32768 sectors, so the copy of the boot sector is in sector 32767.
    ASSERT_TRUE(FormatVolume(image, 16 << 20, Content::Ntfs, "FIXNTFS", &why)) << why;
    // The volume is readable at first, so the failure after the write below comes from the cleared
    // sector.
    ASSERT_EQ(Tool(QStringLiteral("fsstat"), image).exitCode, 0);
    WriteFileBytes(image, 0, std::vector<std::uint8_t>(kSectorBytes, 0));
    const auto damaged = WholeFile(image);
    ASSERT_NE(Tool(QStringLiteral("fsstat"), image).exitCode, 0);

    const auto ids = Repair(image, "ntfs-boot");
    EXPECT_EQ(ids.size(), 1u);
    const CRun stat = Tool(QStringLiteral("fsstat"), image);
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    // The label is stored in the volume's metadata, which is found through the boot sector, so it
    // shows that the restored values lead to the right place.
    EXPECT_NE(stat.out.find("FIXNTFS"), std::string::npos) << stat.out;
    EXPECT_EQ(Sectorix({"--check", image}).exitCode, 0);
    UndoAll(image, ids, damaged);
}

TEST_F(RepairCommandTest, ChangedFat32BootSectorAndFsInfoComeBackFromSectorsSixAndSeven)
{
    const std::string image = m_dir.File("fat32.img");
    std::string why;
    ASSERT_TRUE(FormatVolume(image, 48 << 20, Content::Fat32, "FIXFAT", &why)) << why;
    // Another OEM name and 8 sectors per cluster in the boot sector; FSInfo's signatures gone.
    WriteFileBytes(image, 3, {'D', 'A', 'M', 'A', 'G', 'E', 'D', '!'});
    // 48 MiB are 98304 sectors; at 8 per cluster that makes at most 12288 clusters, far below the
    // 65525 at which FAT32 begins.
    WriteFileBytes(image, 13, {8});
    // FSInfo is sector 1; the four bytes of its lead signature come first.
    WriteFileBytes(image, kSectorBytes, std::vector<std::uint8_t>(8, 0));
    const auto damaged = WholeFile(image);
    ASSERT_EQ(Sectorix({"--check", image}).exitCode, 1);

    const auto ids = Repair(image, "fat32-boot");
    // Three writes did the damage, but the first two fell into sector 0, so two sectors are to be
    // written.
    EXPECT_EQ(ids.size(), 2u) << "the boot sector and FSInfo";
    // With -n fsck.fat changes nothing, so the bytes compared after the undo are the program's
    // work alone.
    const CRun fsck = Run(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), QString::fromStdString(image)});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    const CRun check = Sectorix({"--check", image});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    UndoAll(image, ids, damaged);
}

TEST_F(RepairCommandTest, RepairFromADamagedCopyIsRefusedAndNothingWritten)
{
    std::string why;
    // NTFS: the boot sectors unlike each other, the backup's TotalSectors past the volume.
    const std::string ntfs = m_dir.File("ntfs.img");
    ASSERT_TRUE(FormatVolume(ntfs, 16 << 20, Content::Ntfs, "FIXNTFS", &why)) << why;
    // For this volume 32768 - 1 = 32767.
    const std::uint64_t last = std::filesystem::file_size(ntfs) / kSectorBytes - 1;
    // Byte 3 begins the OEM name. The change makes the two boot sectors differ, which gives the
    // repair something to do.
    WriteFileBytes(ntfs, 3, {'X'});
    // TotalSectors is the 8-byte little-endian number at offset 40: it now says 4294967295 for a
    // volume of 32768 sectors.
    WriteFileBytes(ntfs, last * kSectorBytes + 40, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    // FAT32: the boot sectors unlike each other, the backup's BPB_BkBootSec naming another place.
    const std::string fat = m_dir.File("fat32.img");
    ASSERT_TRUE(FormatVolume(fat, 48 << 20, Content::Fat32, "FIXFAT", &why)) << why;
    WriteFileBytes(fat, 3, {'X'});
    // Sector 6 holds the copy, and its field at offset 50 should name sector 6 itself; now it says
    // 7.
    WriteFileBytes(fat, 6 * kSectorBytes + 50, {7});

    for (const auto& [image, kind] : {std::pair{ntfs, "ntfs-boot"}, std::pair{fat, "fat32-boot"}}) {
        const auto damaged = WholeFile(image);
        // --yes is given, so the status 2 cannot come from the missing confirmation; the message
        // checked below tells the reason.
        const CRun refused = Sectorix({"--repair", image, kind, "--yes"});
        EXPECT_EQ(refused.exitCode, 2) << kind;
        EXPECT_NE(refused.err.find("is not valid itself"), std::string::npos) << refused.err;
        EXPECT_TRUE(WholeFile(image) == damaged) << kind;
    }
    // Nothing of that kind to repair gives 1, as on the mended disk above, while "mbr" on this
    // volume is turned down with 2.
    EXPECT_EQ(Sectorix({"--repair", ntfs, "gpt", "--yes"}).exitCode, 1) << "a volume has no GPT";
    EXPECT_EQ(Sectorix({"--repair", ntfs, "mbr", "--yes"}).exitCode, 2);
}

}  // namespace
