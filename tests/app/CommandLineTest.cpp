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

#include <QProcess>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DiskFixtures;

namespace {

struct Outcome
{
    std::optional<int> exitCode;
    QString output;
    QString errors;
};

Outcome Handle(const QStringList& arguments)
{
    std::vector<std::string> texts{"sectorix"};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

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

    CResources::SetLanguage(Language::French);
    EXPECT_TRUE(Handle({QStringLiteral("--help")}).output.startsWith(QStringLiteral("Usage : sectorix")));
    EXPECT_TRUE(Handle({QStringLiteral("--version")}).output.contains(QStringLiteral("\nLicence GPLv3+ : GNU GPL version 3 ou ult")));
}

TEST_F(CommandLineTest, UnknownOptionPrintsTheUsageOnStandardError)
{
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
    EXPECT_FALSE(outcome.exitCode);
    EXPECT_TRUE(outcome.output.isEmpty());
    EXPECT_EQ(outcome.errors, QStringLiteral("sectorix: %1: No such file or directory\n"
                                             "sectorix: --report: No such file or directory\n")
                                  .arg(missing));
    bool floppyAttached = false;
    for (int position = 0; position < CDriveMap::kFirstHardDisk; ++position)
        floppyAttached |= CDriveMap::PhysicalSource(position).value_or(CDriveSource{}).path == floppy.toStdString();
    EXPECT_TRUE(floppyAttached);
}

TEST_F(CommandLineTest, ReportPrintsTheBlocksOfThePresentDrivesAndExits)
{
    const QString image = MakeFixture(QStringLiteral("make-partitioned.sh"), {m_dir.path(), QStringLiteral("mbr")});
    const QString volume = MakeFixture(QStringLiteral("make-volume.sh"), {m_dir.path(), QStringLiteral("fat16"),
                                                                          QStringLiteral("16M"), QStringLiteral("BAREFAT")});
    const Outcome outcome = Handle({QStringLiteral("--report"), image, volume});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.errors.isEmpty()) << outcome.errors.toStdString();
    EXPECT_FALSE(outcome.output.contains(QLatin1Char('\r')));

    // The image's hard disk, then its two partitions, then the bare volume.
    const qsizetype disk = outcome.output.indexOf(QStringLiteral("\tNumber of  cylinders\t  18\n"));
    const qsizetype ntfs = outcome.output.indexOf(QStringLiteral("\tPartition label     \tFIXNTFS\n"));
    const qsizetype fat = outcome.output.indexOf(QStringLiteral("\tPartition label     \tFIXFAT\n"));
    const qsizetype bare = outcome.output.indexOf(QStringLiteral("\tPartition label     \tBAREFAT\n"));
    EXPECT_NE(disk, -1);
    EXPECT_LT(disk, ntfs);
    EXPECT_LT(ntfs, fat);
    EXPECT_LT(fat, bare);
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition type      \tHuge     [FAT]\n"
                                                       "\tFile name length    \t255\n")));
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition length    \t16777216\n")));
    EXPECT_TRUE(outcome.output.endsWith(QStringLiteral("\n\n")));
}

TEST_F(CommandLineTest, PrintReportWritesAPdfWithoutADisplay)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const QString pdf = m_dir.filePath(QStringLiteral("report.pdf"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SECTORIX_BINARY_DIR "/sectorix"),
                  {QStringLiteral("--print-report"), pdf, QStringLiteral("--copies"), QStringLiteral("2"), floppy});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // The machine's drives print beside the floppy on as many pages as they take: the floppy's
    // blocks are found by their titles, and each copy is one half of the pages.
    const QString volumeTitle = TitleOfBlockWith(Handle({QStringLiteral("--report"), floppy}).output,
                                                 QStringLiteral("\tPartition label     \tFLOPPY\n"));
    ASSERT_TRUE(volumeTitle.endsWith(QStringLiteral(" - 1440Ko"))) << volumeTitle.toStdString();
    const QString diskTitle = QStringLiteral("Disk") + volumeTitle;
    const CPdfText text = ReadPdfText(pdf);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    const int pages = static_cast<int>(text.pages.size());
    ASSERT_GE(pages, 4) << "two copies of a physical and a logical page at least";
    ASSERT_EQ(pages % 2, 0);
    int diskBlocks = 0;
    int volumeBlocks = 0;
    for (int page = 1; page <= pages; ++page) {
        const QStringList lines = text.Lines(page);
        diskBlocks += static_cast<int>(lines.count(diskTitle));
        volumeBlocks += static_cast<int>(lines.count(volumeTitle));
        if (page == 1 || page == pages / 2 + 1) {
            SCOPED_TRACE("the first page of a copy, page " + std::to_string(page));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.front().contains(QStringLiteral(" - Physical drives"))) << lines.front().toStdString();
            EXPECT_TRUE(lines.contains(diskTitle)) << "the floppy is the first drive";
        }
    }
    EXPECT_EQ(diskBlocks, 2);
    EXPECT_EQ(volumeBlocks, 2);

    const Outcome help = Handle({QStringLiteral("--help")});
    EXPECT_TRUE(help.output.contains(QStringLiteral("sectorix --print-report OUT.pdf [--copies N] [FILE|DEVICE ...]\n")));
}

namespace {

// The blocks of `report` whose titles start with one of `titles`.
QString BlocksTitled(const QString& report, const QStringList& titles)
{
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
    ASSERT_EQ(bytes.count("FLOPPY     "), 2);
    bytes.replace("FLOPPY     ", QByteArray("FL\x1b[2J\x07\nPY ", 11));
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const Outcome outcome = Handle({QStringLiteral("--report"), floppy});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.output.contains(QStringLiteral("\tPartition label     \tFL\\x1B[2J\\x07\\x0APY\n")))
        << outcome.output.toStdString();
    EXPECT_FALSE(outcome.output.contains(QChar(0x1B)));
    EXPECT_FALSE(outcome.output.contains(QChar(0x07)));
}

TEST_F(CommandLineTest, ReportExitsWithTwoWhenAPathIsNotAttached)
{
    const QString floppy = MakeFixture(QStringLiteral("make-floppy.sh"), {m_dir.path()});
    const QString missing = m_dir.path() + QStringLiteral("/missing.img");
    const Outcome withMissing = Handle({QStringLiteral("--report"), missing, floppy});
    EXPECT_EQ(withMissing.exitCode, 2);
    EXPECT_EQ(withMissing.errors, QStringLiteral("sectorix: %1: No such file or directory\n").arg(missing));
    EXPECT_TRUE(withMissing.output.contains(QStringLiteral("\tPartition label     \tFLOPPY\n")))
        << "the others are reported all the same";

    // Letters C to Z hold 24 bare volumes: a 25th gets no position, whatever the machine has.
    CDriveMap::DetachAll();
    QStringList arguments{QStringLiteral("--report")};
    for (int n = 0; n < 25; ++n) {
        const QString path = m_dir.path() + QStringLiteral("/bare%1.img").arg(n);
        QFile bare(path);
        ASSERT_TRUE(bare.open(QIODevice::WriteOnly) && bare.resize(65536));
        arguments << path;
    }
    const Outcome full = Handle(arguments);
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_EQ(full.errors, QStringLiteral("sectorix: %1/bare24.img: no drive position left\n").arg(m_dir.path()));
    EXPECT_TRUE(full.output.contains(QStringLiteral("\nZ - ")));
    EXPECT_TRUE(full.output.contains(QStringLiteral("\nC - ")));
}
