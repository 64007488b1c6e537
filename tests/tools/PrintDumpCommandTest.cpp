// `sectorix --print-dump`: the dump of a sector of a real FAT volume into a PDF file, the
// errors of its arguments, and its output: never anything but a missing file or a PDF file
// (devices, a loop device of the test's own, FIFOs, folders, links to them, other files are
// left untouched), replaced only by the whole document (a full tmpfs), run in the test's own
// process.
#include "tools/print/PrintDumpCommand.h"

#include "tools/PdfWords.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/Fixtures.h"
#include "support/WidgetTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

using namespace DiskFixtures;

namespace {

// What one run of the command left behind: its return value and all it wrote to standard error.
// The refusals below share exit code 2, so the tests need the text to tell them apart.
struct Outcome
{
    // Neither 0 nor 2, the two codes the tests expect, so a result that was never set cannot pass.
    int exitCode = -1;
    QString errors;
};

// Calls the command as a plain function, so drives it attaches stay in this process's drive map.
// PrintBootSector and the loop over the argument errors therefore detach everything after each
// run.
Outcome RunCommand(const QStringList& arguments)
{
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    // GoogleTest allows one capture of standard error at a time, so each start needs the matching
    // GetCapturedStderr before the next run.
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.exitCode = PrintDumpCommand(texts);
    outcome.errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    return outcome;
}

// The letter the drive map gives `volume` when it is attached alone.
QString LetterOf(const QString& volume)
{
    // Anything still attached could take a letter ahead of the volume and shift the result.
    CDriveMap::DetachAll();
    CDriveMap::Attach({volume.toStdString()});
    QString letter;
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr);
    // Starts behind the physical positions and compares paths, so a drive of the machine is not
    // taken for the volume. Without a match the letter stays empty, which SetUp asserts against.
    for (std::size_t i = CDriveMap::kPhysicalPositions; i < disks.size(); ++i)
        if (disks[i]->m_bPresent && disks[i]->GetSource().path == volume.toStdString())
            letter = disks[i]->GetShortName();
    // Leaves the map empty again, so the command starts without the volume and gets its path as an
    // argument.
    CDriveMap::DetachAll();
    return letter;
}

// The hash of the first MiB of a file or block device; empty for anything else (reading a
// FIFO would wait for a writer).
QByteArray Digest(const QString& path)
{
    const std::filesystem::path name = path.toStdString();
    // Both checks follow links, so a link to /dev/null counts as a character device and yields the
    // empty hash. A dangling link is simply "not found" and does not throw.
    if (!std::filesystem::is_regular_file(name) && !std::filesystem::is_block_file(name))
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 1 << 20 is 1048576 bytes, which covers the 64 KiB image of the tests whole but only the
    // start of the 20 MiB volume.
    hash.addData(file.read(1 << 20));
    return hash.result();
}

// Gives each test a FAT16 volume of its own and the letter the drive map assigns to it.
class PrintDumpCommandTest : public CDriveTest
{
protected:
    // --print-dump OUT [--copies N] of the boot sector of the test's volume.
    Outcome PrintBootSector(const QString& out, int copies = 1)
    {
        const Outcome outcome = RunCommand({out, QStringLiteral("--copies"), QString::number(copies), m_strLetter,
                                            QStringLiteral("0"), m_strVolume});
        // The command ran in this process, so without this the next run could find the volume
        // already in the map.
        CDriveMap::DetachAll();
        return outcome;
    }
    // The names in `folder`, hidden ones included.
    static QStringList Names(const QString& folder)
    {
        // Hidden and System also bring up dot files, FIFOs and dangling links, so a leftover
        // temporary file shows. Sorting by name makes two listings comparable.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }

    // The volume has to exist before LetterOf can attach it. A failed assertion here keeps the
    // body of the test from running.
    void SetUp() override
    {
        EnsureApplication();
        CDriveTest::SetUp();
        m_strVolume = MakeFixture(QStringLiteral("make-volume.sh"),
                                  {m_dir.path(), QStringLiteral("fat16"), QStringLiteral("20M"), QStringLiteral("PRINTME")});
        ASSERT_FALSE(m_strVolume.isEmpty());
        m_strLetter = LetterOf(m_strVolume);
        ASSERT_FALSE(m_strLetter.isEmpty());
    }
    QString m_strVolume;
    QString m_strLetter;
};

}  // namespace

TEST_F(PrintDumpCommandTest, PrintsTheBootSectorOfTheVolumeInTwoCopies)
{
    const QString pdf = m_dir.filePath(QStringLiteral("dump.pdf"));
    const Outcome outcome = RunCommand({pdf, QStringLiteral("--copies"), QStringLiteral("2"), m_strLetter,
                                 QStringLiteral("0"), m_strVolume});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors.toStdString();
    const CPdfText text = ReadPdfText(pdf);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    ASSERT_EQ(text.pages.size(), 2u);  // a whole sector on each page of each copy

    QFile volume(m_strVolume);
    ASSERT_TRUE(volume.open(QIODevice::ReadOnly));
    // Sector 0 read straight from the volume file, so the expected bytes do not pass through the
    // code under test.
    const QByteArray boot = volume.read(512);
    for (int page = 1; page <= 2; ++page) {
        const QStringList lines = text.Lines(page);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("sectorix : "))) << lines.first().toStdString();
        // Both pages must end in 1: the second page of the file is the first page of the second
        // copy.
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Dump on ") + m_strLetter + QStringLiteral(" 1"))) << lines.first().toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Sector 0")));
        // The last line of the sector carries the boot signature.
        QString last;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("00496 ")))
                last = line;
        // The line at 496 holds the last 16 of the 512 bytes. Only its start is compared because
        // more may be printed after the bytes; if no such line was found, `last` is empty and the
        // check fails.
        EXPECT_TRUE(last.startsWith(QStringLiteral("00496 ") + boot.mid(496, 16).toHex(' ').toUpper())) << last.toStdString();
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Printed with")));
    }
}

TEST_F(PrintDumpCommandTest, ArgumentErrorsSayWhatIsWrong)
{
    const QString pdf = m_dir.filePath(QStringLiteral("never.pdf"));
    // Each row is a whole argument list with a fragment of the message it must cause. Sector 40960
    // is the first one outside the volume, as the last valid number is 40959.
    const struct
    {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{pdf, QStringLiteral("C")}, "needs OUT.pdf, DRIVE and SECTOR"},
        {{pdf, QStringLiteral("--copies"), QStringLiteral("0"), QStringLiteral("C"), QStringLiteral("0")}, "--copies"},
        {{pdf, QStringLiteral("CC"), QStringLiteral("0")}, "is no drive"},
        {{pdf, QStringLiteral("8"), QStringLiteral("0")}, "is no drive"},
        {{pdf, QStringLiteral("C"), QStringLiteral("-1")}, "unknown option"},
        {{pdf, QStringLiteral("C"), QStringLiteral("12x")}, "is no number for SECTOR"},
        {{pdf, m_strLetter, QStringLiteral("40960"), m_strVolume}, "past the end"},  // 20 MiB = 40960 sectors
        {{pdf, QStringLiteral("Z"), QStringLiteral("0"), m_strVolume}, "not present"},  // on a machine without drives
        {{m_dir.filePath(QStringLiteral("no/folder/x.pdf")), m_strLetter, QStringLiteral("0"), m_strVolume},
         "cannot write"},
    };
    // Has to live through the whole loop, so that drive Z is absent whatever the machine has.
    const CMachineWithoutDrives noDrives;
    for (const auto& c : cases) {
        const Outcome outcome = RunCommand(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.errors.contains(QString::fromUtf8(c.error))) << outcome.errors.toStdString();
        CDriveMap::DetachAll();
    }
    // All rows but the last name this file, and none of them may have created it.
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintDumpCommandTest, OutputThatIsNoPdfFileIsRefusedAndLeftAsItWas)
{
    const QString folder = m_dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto at = [&](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    {
        // The inner scope closes the file, so its bytes are on disk before the first digest is
        // taken.
        QFile image(at("disk.img"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(65536, '\x5A'));
    }
    // A blocking open of this FIFO for writing would wait for a reader, so the command has to
    // judge the node before opening it that way.
    ASSERT_EQ(::mkfifo(at("fifo").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), at("null.pdf")));
    // The target does not exist. Writing through the link would create it, which the end of the
    // test rules out.
    ASSERT_TRUE(QFile::link(at("nothing.pdf"), at("dangling.pdf")));
    ASSERT_TRUE(QDir().mkpath(at("folder.pdf")));

    const char* const notRegular = "is not a regular file: nothing written";
    struct Case
    {
        QString out;
        const char* error;
    };
    std::vector<Case> cases = {
        {QStringLiteral("/dev/null"), notRegular}, {QStringLiteral("/dev/full"), notRegular},
        {at("fifo"), notRegular},                  {at("null.pdf"), notRegular},
        {at("dangling.pdf"), notRegular},          {at("folder.pdf"), notRegular},
        {at("disk.img"), "exists and is not a PDF file: nothing written"},
        {m_strVolume, "exists and is not a PDF file: nothing written"},
    };
    // A loop device over a file of the test's own, as /dev/loop0 would be named by mistake.
    std::optional<Fixtures::CLoopDevice> loop;
    // Attaching a loop device needs root. Other users lose just this case, not the whole test.
    if (Fixtures::IsRoot()) {
        Fixtures::WritePatternFile(m_dir.filePath(QStringLiteral("backing.img")).toStdString(), 1 << 20);
        std::string why;
        // `loop` is declared outside this block so that the device stays attached until the last
        // comparison.
        loop = Fixtures::CLoopDevice::Attach(m_dir.filePath(QStringLiteral("backing.img")).toStdString(), "", false, &why);
        ASSERT_TRUE(loop) << why;
        cases.push_back({QString::fromStdString(loop->Path()), notRegular});
    }
    // Character devices, the FIFO, the folder and the dangling link have an empty digest. It would
    // stop being empty if a run put a regular file in their place.
    std::vector<QByteArray> before;
    for (const Case& c : cases)
        before.push_back(Digest(c.out));
    const QStringList names = Names(folder);

    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.out.toStdString());
        const Outcome outcome = PrintBootSector(c.out);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_TRUE(outcome.errors.contains(QStringLiteral("'%1' %2").arg(c.out, QString::fromUtf8(c.error))))
            << outcome.errors.toStdString();
        EXPECT_EQ(Digest(c.out), before[n]);
    }
    EXPECT_EQ(Names(folder), names);  // no node replaced, no temporary file left
    EXPECT_TRUE(std::filesystem::is_fifo(at("fifo").toStdString()));
    EXPECT_TRUE(QFileInfo(at("dangling.pdf")).isSymLink());
    EXPECT_FALSE(QFile::exists(at("nothing.pdf")));
    if (loop) {
        EXPECT_EQ(Digest(m_dir.filePath(QStringLiteral("backing.img"))), Digest(QString::fromStdString(loop->Path())));
    }
}

TEST_F(PrintDumpCommandTest, PdfIsReplacedThroughItsLinkAndOnlyByTheWholeDocument)
{
    const QString first = m_dir.filePath(QStringLiteral("dump.pdf"));
    ASSERT_EQ(PrintBootSector(first).exitCode, 0);
    // The target is relative, so it is resolved from the folder of the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("dump.pdf"), m_dir.filePath(QStringLiteral("latest.pdf"))));
    // Three copies, so that the page count tells the new document from the earlier one of a single
    // page.
    const Outcome again = PrintBootSector(m_dir.filePath(QStringLiteral("latest.pdf")), 3);
    ASSERT_EQ(again.exitCode, 0) << again.errors.toStdString();
    EXPECT_TRUE(QFileInfo(m_dir.filePath(QStringLiteral("latest.pdf"))).isSymLink());
    const CPdfText text = ReadPdfText(first);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    EXPECT_EQ(text.pages.size(), 3u);

    // A full file system: the command fails with the system's reason, the earlier PDF stays
    // whole and no temporary file is left.
    const QString small = m_dir.filePath(QStringLiteral("small"));
    // 64 KiB hold the PDF of one copy but not that of 40 copies, which is what makes the later run
    // fail.
    const Fixtures::CTmpfsMount mount(small.toStdString(), "size=64k");
    if (!mount.IsMounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const QString out = small + QStringLiteral("/dump.pdf");
    ASSERT_EQ(PrintBootSector(out).exitCode, 0);
    const QByteArray earlier = Digest(out);
    const Outcome full = PrintBootSector(out, 40);
    EXPECT_EQ(full.exitCode, 2);
    // The expected text comes from strerror at run time, so it follows the locale of the machine.
    EXPECT_TRUE(full.errors.contains(QStringLiteral("cannot write '%1': %2")
                                         .arg(out, QString::fromLocal8Bit(std::strerror(ENOSPC)))))
        << full.errors.toStdString();
    EXPECT_EQ(Digest(out), earlier);
    EXPECT_EQ(Names(small), QStringList{QStringLiteral("dump.pdf")});

    // A read-only file system: the same, with its reason.
    const QString readOnly = m_dir.filePath(QStringLiteral("readonly"));
    const Fixtures::CTmpfsMount roMount(readOnly.toStdString(), "ro,size=64k");
    // An assertion instead of a skip: the mount above has already shown that this user may mount.
    ASSERT_TRUE(roMount.IsMounted());
    const Outcome refused = PrintBootSector(readOnly + QStringLiteral("/dump.pdf"));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.errors.contains(QString::fromLocal8Bit(std::strerror(EROFS)))) << refused.errors.toStdString();
}
