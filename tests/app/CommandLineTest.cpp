// The command line: help, version, unknown options, attaching paths and the text report, run
// in the test's own process with its standard output and error captured.
#include "app/CommandLine.h"
#include "base/Resources.h"
#include "platform/DriveMap.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/Golden.h"
#include "support/QtPrint.h"
#include "tools/PdfWords.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace DiskFixtures;

namespace {

// What one run of the command line left behind. An empty exitCode means that the program should go
// on and open its window; a value means that it should end with that status.
struct Outcome
{
    std::optional<int> exitCode;
    QString output;
    QString errors;
};

// Runs the command line inside the test process, so what it attaches to the drive map and the
// language set in CResources carry over from one call to the next within a test.
Outcome Handle(const QStringList& arguments)
{
    std::vector<std::string> texts{"sectorix"};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    // The pointers are taken only after `texts` is complete: a later push_back could move the
    // strings and leave the earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    // As in main, argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);

    // Both streams are captured before the call and read back after it, so a test can tell a
    // report on standard output from a message on standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.exitCode = CCommandLine::Handle(static_cast<int>(texts.size()), argv.data());
    outcome.output = QString::fromStdString(testing::internal::GetCapturedStdout());
    outcome.errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    return outcome;
}

using CommandLineTest = CDriveTest;

// The title line of the block of `report` that holds `line`; empty when none does.
QString TitleOfBlockWith(const QString& report, const QString& line)
{
    // The separator line is cut away by the split, so the first line of each block is its title.
    // The first block holding the line wins.
    for (const QString& block : report.split(QStringLiteral("-----\n"), Qt::SkipEmptyParts))
        if (block.contains(line))
            return block.section(QLatin1Char('\n'), 0, 0);
    return QString();
}

}  // namespace

TEST_F(CommandLineTest, HelpAndVersionPrintAndExit)
{
    const Outcome help = Handle({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("Usage: sectorix [FILE|DEVICE ...]\n"
                                                      "       sectorix --report [FILE|DEVICE ...]\n")));
    EXPECT_TRUE(help.output.contains(QStringLiteral("--version")));
    EXPECT_TRUE(help.errors.isEmpty());

    const Outcome version = Handle({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // As GNU programs print it, with the one version every text of the program names.
    EXPECT_EQ(version.output, QStringLiteral("sectorix 1.0.08\n"
                                             "Copyright (C) 2026 The Sectorix developers\n"
                                             "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                                             "This is free software: you are free to change and redistribute it.\n"
                                             "There is NO WARRANTY, to the extent permitted by law.\n"));

    // The language is switched in this process, so the two calls below build their texts in French
    // without a new program start.
    CResources::SetLanguage(Language::French);
    EXPECT_TRUE(Handle({QStringLiteral("--help")}).output.startsWith(QStringLiteral("Usage : sectorix")));
    EXPECT_TRUE(Handle({QStringLiteral("--version")}).output.contains(QStringLiteral("\nLicence GPLv3+ : GNU GPL version 3 ou ult")));
}

TEST_F(CommandLineTest, UnknownOptionPrintsTheUsageOnStandardError)
{
    // A misspelt option must not be taken for a path: the run ends with status 2, and the message
    // and the usage go to standard error, leaving standard output empty for scripts.
    const Outcome outcome = Handle({QStringLiteral("--reprot"), QStringLiteral("disk.img")});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.output.isEmpty());
    EXPECT_TRUE(outcome.errors.startsWith(QStringLiteral("sectorix: unknown option '--reprot'\nUsage: sectorix")));
}

TEST_F(CommandLineTest, PathsAreAttachedAndFailuresReportedBeforeTheWindowStarts)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const QString missing = m_dir.path() + QStringLiteral("/missing.img");
    // After "--" an argument that looks like an option is a path.
    const Outcome outcome = Handle({missing, QStringLiteral("--"), QStringLiteral("--report"), floppy});
    // No exit code although two paths failed: the window still opens with whatever could be
    // attached, here the floppy.
    EXPECT_FALSE(outcome.exitCode);
    EXPECT_TRUE(outcome.output.isEmpty());
    EXPECT_EQ(outcome.errors, QStringLiteral("sectorix: %1: No such file or directory\n"
                                             "sectorix: --report: No such file or directory\n")
                                  .arg(missing));
    bool floppyAttached = false;
    // Looks through the positions below the first hard disk instead of expecting a fixed one. An
    // empty position yields a default source, whose path does not match.
    for (int position = 0; position < CDriveMap::kFirstHardDisk; ++position)
        floppyAttached |= CDriveMap::PhysicalSource(position).value_or(CDriveSource{}).path == floppy.toStdString();
    EXPECT_TRUE(floppyAttached);
}

TEST_F(CommandLineTest, ReportPrintsTheBlocksOfThePresentDrivesAndExits)
{
    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {m_dir.path(), QStringLiteral("mbr")});
    const QString volume = MakeFixture(QStringLiteral("make-volume.sh"), {m_dir.path(), QStringLiteral("fat16"),
                                                                          QStringLiteral("16M"), QStringLiteral("BAREFAT")});
    // Drives of the machine may be in the report as well, so the test looks for the lines of its
    // own images and their order, not for the whole text.
    const Outcome outcome = Handle({QStringLiteral("--report"), image, volume});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.toStdString();
    EXPECT_FALSE(outcome.output.contains(QLatin1Char('\r')));

    // The image's hard disk, then its two partitions, then the bare volume.
    const qsizetype disk = outcome.output.indexOf(QStringLiteral("\tNumber of  cylinders\t  18\n"));
    const qsizetype ntfs = outcome.output.indexOf(QStringLiteral("\tPartition label     \tFIXNTFS\n"));
    const qsizetype fat = outcome.output.indexOf(QStringLiteral("\tPartition label     \tFIXFAT\n"));
    const qsizetype bare = outcome.output.indexOf(QStringLiteral("\tPartition label     \tBAREFAT\n"));
    // Checking the first index against -1 covers the others too: a missing line has index -1, and
    // the chain of comparisons then fails at that link.
    EXPECT_NE(disk, -1);
    EXPECT_LT(disk, ntfs);
    EXPECT_LT(ntfs, fat);
    EXPECT_LT(fat, bare);
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition type      \tHuge     [FAT]\n"
                                                       "\tFile name length    \t255\n")));
    // 16M is 16 * 1024 * 1024 = 16777216 bytes.
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition length    \t16777216\n")));
    EXPECT_TRUE(outcome.output.endsWith(QStringLiteral("\n\n")));
}

TEST_F(CommandLineTest, PrintReportWritesAPdfWithoutADisplay)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const QString pdf = m_dir.filePath(QStringLiteral("report.pdf"));
    // A process of its own is needed here, because the test process already has its environment
    // and application set up. With these three variables removed the program finds no display and
    // no chosen platform plugin.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SECTORIX_BINARY_DIR "/sectorix"),
                  {QStringLiteral("--print-report"), pdf, QStringLiteral("--copies"), QStringLiteral("2"), floppy});
    // Waits up to a minute; a program that hangs fails here instead of stalling the suite.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // The machine's drives print beside the floppy on as many pages as they take: the floppy's
    // blocks are found by their titles, and each copy is one half of the pages.
    const QString volumeTitle = TitleOfBlockWith(Handle({QStringLiteral("--report"), floppy}).output,
                                                 QStringLiteral("\tPartition label     \tFLOPPY\n"));
    // Also catches an empty title, which TitleOfBlockWith returns when no block has the label; the
    // counts below would then search for the bare word "Disk".
    ASSERT_TRUE(volumeTitle.endsWith(QStringLiteral(" - 1440Ko"))) << volumeTitle.toStdString();
    // The physical drive's title is the volume's with "Disk" in front: "A - 1440Ko" becomes "DiskA
    // - 1440Ko".
    const QString diskTitle = QStringLiteral("Disk") + volumeTitle;
    const CPdfText text = ReadPdfText(pdf);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    const int pages = static_cast<int>(text.pages.size());
    // Each copy has at least one page of physical and one of logical drives, so two copies make
    // four. More drives add pages to both copies alike, which keeps the total even.
    ASSERT_GE(pages, 4) << "two copies of a physical and a logical page at least";
    ASSERT_EQ(pages % 2, 0);
    int diskBlocks = 0;
    int volumeBlocks = 0;
    for (int page = 1; page <= pages; ++page) {
        const QStringList lines = text.Lines(page);
        // count compares whole lines, so the volume title is not counted again inside the longer
        // disk title.
        diskBlocks += static_cast<int>(lines.count(diskTitle));
        volumeBlocks += static_cast<int>(lines.count(volumeTitle));
        // Pages count from 1, so the second copy starts just after the first half: page 3 of 4, or
        // page 4 of 6.
        if (page == 1 || page == pages / 2 + 1) {
            SCOPED_TRACE("the first page of a copy, page " + std::to_string(page));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.front().contains(QStringLiteral(" - Physical drives"))) << lines.front().toStdString();
            EXPECT_TRUE(lines.contains(diskTitle)) << "the floppy is the first drive";
        }
    }
    // Once in each of the two copies; a higher count would mean a block printed twice, a lower one
    // a copy without it.
    EXPECT_EQ(diskBlocks, 2);
    EXPECT_EQ(volumeBlocks, 2);

    const Outcome help = Handle({QStringLiteral("--help")});
    EXPECT_TRUE(help.output.contains(QStringLiteral("sectorix --print-report OUT.pdf [--copies N] [FILE|DEVICE ...]\n")));
}

namespace {

// The blocks of `report` whose titles start with one of `titles`.
QString BlocksTitled(const QString& report, const QStringList& titles)
{
    // Keeps the order of the report and puts back the separator that split removed, so the result
    // reads like a piece of the original. Blocks of the machine's own drives drop out, which lets
    // the text be compared on any machine.
    QString kept;
    for (const QString& block : report.split(QStringLiteral("-----\n"), Qt::SkipEmptyParts))
        for (const QString& title : titles)
            if (block.startsWith(title))
                kept += QStringLiteral("-----\n") + block;
    return kept;
}

}  // namespace

TEST_F(CommandLineTest, ReportOfAFloppyImageIsTheCommittedText)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const Outcome outcome = Handle({QStringLiteral("--report"), floppy});
    EXPECT_EQ(outcome.exitCode, 0);
    // The titles are matched at the start of a block, so "A - " does not also take the "DiskA - "
    // block.
    ExpectGolden(BlocksTitled(outcome.output, {QStringLiteral("DiskA - "), QStringLiteral("A - ")}),
                 {"report-floppy-disk.txt", "report-floppy-volume.txt"});
}

// A label holding an escape sequence, a bell and a line feed, written into the boot sector and
// the root directory: the report shows it escaped, on its one line.
TEST_F(CommandLineTest, ReportEscapesTheControlCharactersOfALabel)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    QFile file(floppy);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The label is padded with spaces to 11 bytes and stands in two places. The count makes sure
    // that both are found and that nothing else in the image is changed.
    ASSERT_EQ(bytes.count("FLOPPY     "), 2);
    // The replacement is 11 bytes long as well, so nothing behind it moves and the file system
    // stays readable.
    bytes.replace("FLOPPY     ", QByteArray("FL\x1b[2J\x07\nPY ", 11));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const Outcome outcome = Handle({QStringLiteral("--report"), floppy});
    EXPECT_EQ(outcome.exitCode, 0);
    // The three control bytes appear as \x1B, \x07 and \x0A, and the padding space is gone. The
    // line end right after PY shows that the label did not break its line.
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition label     \tFL\\x1B[2J\\x07\\x0APY\n")))
        << outcome.output.toStdString();
    // The raw escape and bell must be absent from the whole report. A raw line feed cannot be
    // checked this way, as the report is full of them.
    EXPECT_FALSE(outcome.output.contains(QChar(0x1B)));
    EXPECT_FALSE(outcome.output.contains(QChar(0x07)));
}

TEST_F(CommandLineTest, ReportExitsWithTwoWhenAPathIsNotAttached)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const QString missing = m_dir.path() + QStringLiteral("/missing.img");
    const Outcome withMissing = Handle({QStringLiteral("--report"), missing, floppy});
    // A missing path changes the exit status but does not stop the report: scripts see the failure
    // and still get the drives that were attached.
    EXPECT_EQ(withMissing.exitCode, 2);
    EXPECT_EQ(withMissing.errors, QStringLiteral("sectorix: %1: No such file or directory\n").arg(missing));
    EXPECT_TRUE(withMissing.output.contains(QStringLiteral("\tPartition label     \tFLOPPY\n")))
        << "the others are reported all the same";

    // Letters C to Z hold 24 bare volumes: a 25th gets no position, whatever the machine has.
    CDriveMap::DetachAll();
    QStringList arguments{QStringLiteral("--report")};
    // Numbered from 0, so the 25th file is bare24.img, the one the error must name.
    for (int n = 0; n < 25; ++n) {
        const QString path = m_dir.path() + QStringLiteral("/bare%1.img").arg(n);
        QFile bare(path);
        // resize extends the new file to 64 KiB of zeros without writing any data.
        ASSERT_TRUE(bare.open(QIODevice::WriteOnly) && bare.resize(65536));
        arguments << path;
    }
    const Outcome full = Handle(arguments);
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_EQ(full.errors, QStringLiteral("sectorix: %1/bare24.img: no drive position left\n").arg(m_dir.path()));
    // The line feed in front ties the match to the start of a line, so a letter at the end of a
    // longer title does not count.
    EXPECT_TRUE(full.output.contains(QStringLiteral("\nZ - ")));
    EXPECT_TRUE(full.output.contains(QStringLiteral("\nC - ")));
}

namespace {

// Tests that use this path start the built program, so unlike Handle each run begins with an empty
// drive map and leaves nothing behind in the test process.
const QString kProgram = QStringLiteral(SECTORIX_BINARY_DIR "/sectorix");

// The program itself, in English.
ToolResult Sectorix(const QStringList& arguments)
{
    return DiskFixtures::Run(kProgram, arguments);
}

}  // namespace

// --record, --find and --print-dump read DRIVE and SECTOR by the same rules, and say the same
// about a number that does not fit, a sector past the end and a DRIVE that is no drive.
TEST_F(CommandLineTest, EveryDriveCommandReadsDriveAndSectorByTheSameRules)
{
    // 20 MiB: 40960 sectors.
    const QString volume = MakeFixture(QStringLiteral("make-volume.sh"),
                                       {m_dir.path(), QStringLiteral("fat16"), QStringLiteral("20M"), QStringLiteral("RULES")});
    // Without the image each command would fail for the wrong reason, so the test stops here.
    ASSERT_FALSE(volume.isEmpty());
    const QString pdf = m_dir.filePath(QStringLiteral("dump.pdf"));
    // One command under test. `arguments` puts drive and sector where that command expects them:
    // --find takes the sector first, behind --from, and the others take the drive first.
    struct Form
    {
        const char* name;
        std::function<QStringList(const QString& drive, const QString& sector)> arguments;
        int exitOnSectorZero;  // the boot sector: no NTFS record, no record found, printed
    };
    // The 1 for --record and --find is a plain "nothing there" answer and has to stay distinct
    // from 2, the status for arguments that cannot be used.
    const Form forms[] = {
        {"--record", [](const QString& d, const QString& s) { return QStringList{QStringLiteral("--record"), d, s}; }, 1},
        {"--find",
         [](const QString& d, const QString& s) {
             return QStringList{QStringLiteral("--find"), QStringLiteral("--records"), QStringLiteral("file"),
                                QStringLiteral("--from"), s, d};
         },
         1},
        {"--print-dump",
         [&pdf](const QString& d, const QString& s) { return QStringList{QStringLiteral("--print-dump"), pdf, d, s}; }, 0},
    };
    // The numbers sit on the limits. 18446744073709551616 is 2^64, the first value that no longer
    // fits 64 bits, while 18446744073709551615 still fits and so fails as a sector past the end. A
    // leading plus sign is refused, and 40960 is the first sector that a volume with sectors 0 to
    // 40959 lacks.
    const struct
    {
        QString drive;
        QString sector;
        QString error;  // on standard error, with exit status 2
    } errors[] = {
        {volume, QStringLiteral("99999999999999999999999"),
         QStringLiteral("'99999999999999999999999' is no number for")},
        {volume, QStringLiteral("18446744073709551616"), QStringLiteral("is no number for")},
        {volume, QStringLiteral("+1"), QStringLiteral("is no number for")},
        {volume, QStringLiteral("40960"),
         QStringLiteral("sectorix: sector 40960 is past the end of %1, which has 40960 sectors\n").arg(volume)},
        {volume, QStringLiteral("18446744073709551615"), QStringLiteral("past the end of")},
        {QStringLiteral("CC"), QStringLiteral("0"), QStringLiteral("sectorix: 'CC' is no drive")},
        {m_dir.filePath(QStringLiteral("missing.img")), QStringLiteral("0"), QStringLiteral("is no drive")},
    };
    for (const Form& form : forms) {
        const ToolResult first = Sectorix(form.arguments(volume, QStringLiteral("0")));
        EXPECT_EQ(first.exitCode, form.exitOnSectorZero) << form.name << ": " << first.errors.toStdString();
        // The last sector must still be accepted. What it holds may give 0 or 1 depending on the
        // command, so the check just rules out 2.
        const ToolResult last = Sectorix(form.arguments(volume, QStringLiteral("40959")));
        EXPECT_NE(last.exitCode, 2) << form.name << ": " << last.errors.toStdString();
        // The two valid runs may have written the dump; removing it now lets the check after the
        // loop show that no refused run created one.
        QFile::remove(pdf);
        for (const auto& e : errors) {
            const ToolResult result = Sectorix(form.arguments(e.drive, e.sector));
            EXPECT_EQ(result.exitCode, 2) << form.name << " " << e.sector.toStdString();
            EXPECT_TRUE(result.errors.contains(e.error))
                << form.name << " " << e.sector.toStdString() << ": " << result.errors.toStdString();
            // A refused command writes nothing to standard output, so a script cannot mistake part
            // of a result for the whole.
            EXPECT_TRUE(result.output.isEmpty()) << form.name;
        }
        EXPECT_FALSE(QFile::exists(pdf)) << form.name;
    }
}

// --print-dump takes an image as DRIVE, as the other commands do, and a hard disk digit.
TEST_F(CommandLineTest, PrintDumpTakesAnImageOrAHardDiskDigitAsDrive)
{
    const QString volume = MakeFixture(QStringLiteral("make-volume.sh"),
                                       {m_dir.path(), QStringLiteral("fat12"), QStringLiteral("4M"), QStringLiteral("BARE")});
    const QString disk = MakeFixture(QStringLiteral("make-disk.sh"),
                                     {m_dir.path(), QStringLiteral("mbr"), QStringLiteral("4M"), QStringLiteral("2048:4096:1:fat12:PART")});
    ASSERT_FALSE(volume.isEmpty());
    ASSERT_FALSE(disk.isEmpty());
    // The cases cover an image given as DRIVE, which brings its own drive, and a drive named by
    // digit or letter, where the image follows as a further path. The bare volume is dumped as C
    // and the partitioned image as hard disk 0; "c:" shows that lower case and the colon are
    // accepted.
    const struct
    {
        QStringList arguments;
        QString title;  // the dump's drive in the first line of the page
    } cases[] = {
        {{volume, QStringLiteral("0")}, QStringLiteral("Dump on C")},
        {{disk, QStringLiteral("0")}, QStringLiteral("Dump on 0")},
        {{QStringLiteral("0"), QStringLiteral("1"), disk}, QStringLiteral("Dump on 0")},
        {{QStringLiteral("c:"), QStringLiteral("1"), disk}, QStringLiteral("Dump on C")},
    };
    for (const auto& c : cases) {
        const QString pdf = m_dir.filePath(QStringLiteral("dump.pdf"));
        // All cases write to the same path, so the old file goes first; otherwise a run that
        // printed nothing would be judged by the previous dump.
        QFile::remove(pdf);
        const ToolResult result = Sectorix(QStringList{QStringLiteral("--print-dump"), pdf} + c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.arguments.join(' ').toStdString() << ": " << result.errors.toStdString();
        // With -raw the words come in the order in which the page draws them, and the final "-"
        // sends the text to standard output.
        const ToolResult text = DiskFixtures::Run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
        EXPECT_TRUE(text.output.contains(c.title)) << c.arguments.join(' ').toStdString() << ": " << text.output.toStdString();
        // The sector is the second argument in each case, behind the drive.
        EXPECT_TRUE(text.output.contains(QStringLiteral("\nSector ") + c.arguments[1])) << text.output.toStdString();
    }
}

// A device named on the command line that the machine's drives leave without a position is
// named and makes the command fail. Eight images of the test's own take the eight hard disk
// positions first, whatever the machine has; the device is a loop device of the test's own.
TEST_F(CommandLineTest, ADeviceNamedWithoutAPositionIsAnError)
{
    // Without root the test is reported as skipped, not as passed or failed.
    if (!Fixtures::IsRoot())
        GTEST_SKIP() << "needs root: it attaches a loop device";
    const QString disk = MakeFixture(QStringLiteral("make-disk.sh"),
                                     {m_dir.path(), QStringLiteral("mbr"), QStringLiteral("2M"), QStringLiteral("2048:2048:83")});
    ASSERT_FALSE(disk.isEmpty());
    QStringList images;
    // Eight copies under different names count as eight disks, so hard disk positions 0 to 7 are
    // all taken.
    for (int n = 0; n < 8; ++n) {
        images << m_dir.filePath(QStringLiteral("disk%1.img").arg(n));
        ASSERT_TRUE(QFile::copy(disk, images.back()));
    }
    const std::string bare = m_dir.filePath(QStringLiteral("bare.img")).toStdString();
    std::string why;
    ASSERT_TRUE(Fixtures::FormatVolume(bare, 4 << 20, Fixtures::Content::Fat16, "LOOPED", &why)) << why;
    std::optional<Fixtures::CLoopDevice> loop = Fixtures::CLoopDevice::Attach(bare, "", false, &why);
    ASSERT_TRUE(loop) << why;
    const QString device = QString::fromStdString(loop->Path());
    // The same message is expected from the report and from both dumps, with the path exactly as
    // it was given.
    const QString unplaced = QStringLiteral("sectorix: %1: no drive position left\n").arg(device);

    // The images come before the device, so they have the positions when its turn comes.
    const ToolResult report = Sectorix(QStringList{QStringLiteral("--report")} + images + QStringList{device});
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_EQ(report.errors, unplaced);
    // Disk7 is the eighth and last image: 2M is 2048 * 1024 bytes, shown as 2048Ko.
    EXPECT_TRUE(report.output.contains(QStringLiteral("\nDisk7 - 2048Ko\n"))) << "the others are reported all the same";

    const QString pdf = m_dir.filePath(QStringLiteral("dump.pdf"));
    // First the device is the DRIVE itself, then merely a further path beside drive C. Both must
    // fail, the second although the dump does not ask for the device.
    for (const QStringList& arguments : {QStringList{pdf, device, QStringLiteral("0")} + images,
                                         QStringList{pdf, QStringLiteral("C"), QStringLiteral("0"), device} + images}) {
        const ToolResult dump = Sectorix(QStringList{QStringLiteral("--print-dump")} + arguments);
        EXPECT_EQ(dump.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(dump.errors.contains(unplaced)) << dump.errors.toStdString();
        // The failure comes before any printing, so there is no half-finished file for the caller
        // to find.
        EXPECT_FALSE(QFile::exists(pdf));
    }
    loop->Detach();
}
