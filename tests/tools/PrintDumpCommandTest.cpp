// `sectorix --print-dump`: the dump of a sector of a real FAT volume into a PDF file, and
// the errors of its arguments, run in the test's own process.
#include "tools/PrintDumpCommand.h"

#include "PdfWords.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"
#include "support/DiskFixtures.h"
#include "support/DriveTest.h"
#include "support/WidgetTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace DiskFixtures;

namespace {

struct Outcome
{
    int exitCode = -1;
    QString errors;
};

Outcome RunCommand(const QStringList& arguments)
{
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    testing::internal::CaptureStderr();
    Outcome outcome;
    outcome.exitCode = PrintDumpCommand(texts);
    outcome.errors = QString::fromStdString(testing::internal::GetCapturedStderr());
    return outcome;
}

// The letter the drive map gives `volume` when it is attached alone.
QString LetterOf(const QString& volume)
{
    CDriveMap::DetachAll();
    CDriveMap::Attach({volume.toStdString()});
    QString letter;
    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr);
    for (std::size_t i = CDriveMap::kPhysicalPositions; i < disks.size(); ++i)
        if (disks[i]->m_bPresent && disks[i]->GetSource().path == volume.toStdString())
            letter = disks[i]->GetShortName();
    CDriveMap::DetachAll();
    return letter;
}

class PrintDumpCommandTest : public CDriveTest
{
protected:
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
    const QByteArray boot = volume.read(512);
    for (int page = 1; page <= 2; ++page) {
        const QStringList lines = text.Lines(page);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("sectorix : "))) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Dump on ") + m_strLetter + QStringLiteral(" 1"))) << lines.first().toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Sector 0")));
        // The last line of the sector carries the boot signature.
        QString last;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("00496 ")))
                last = line;
        EXPECT_TRUE(last.startsWith(QStringLiteral("00496 ") + boot.mid(496, 16).toHex(' ').toUpper())) << last.toStdString();
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Printed with")));
    }
}

TEST_F(PrintDumpCommandTest, ArgumentErrorsSayWhatIsWrong)
{
    const QString pdf = m_dir.filePath(QStringLiteral("never.pdf"));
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
        {{pdf, QStringLiteral("C"), QStringLiteral("12x")}, "is no sector number"},
        {{pdf, m_strLetter, QStringLiteral("40960"), m_strVolume}, "past the end"},  // 20 MiB = 40960 sectors
        {{pdf, QStringLiteral("Z"), QStringLiteral("0"), m_strVolume}, "not present"},  // on a machine without drives
        {{m_dir.filePath(QStringLiteral("no/folder/x.pdf")), m_strLetter, QStringLiteral("0"), m_strVolume},
         "cannot write"},
    };
    const CMachineWithoutDrives noDrives;
    for (const auto& c : cases) {
        const Outcome outcome = RunCommand(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.errors.contains(QString::fromUtf8(c.error))) << outcome.errors.toStdString();
        CDriveMap::DetachAll();
    }
    EXPECT_FALSE(QFile::exists(pdf));
}
