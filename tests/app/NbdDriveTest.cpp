// NBD exports and qcow2 images as drives of the program itself: the same partitioned disk as a
// raw image, as a qcow2 made from it by qemu-img and as an export of nbdkit's file plugin (on
// a Unix socket and on TCP) gives the same report, hits and NTFS record; nothing reads the
// qcow2 into a new state; a missing qemu-nbd is said with the package to install.
#include "app/CommandLine.h"
#include "platform/DriveMap.h"
#include "support/DiskFixtures.h"
#include "support/NbdDevice.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

using namespace DiskFixtures;

namespace {

const QString kProgram = QStringLiteral(SECTORIX_BINARY_DIR "/sectorix");

ToolResult Sectorix(const QStringList& arguments)
{
    return Run(kProgram, arguments);
}

QByteArray Sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The blocks of the report whose titles begin with one of `titles` ("Disk0 -", "C -"), in
// the report's order: the attached drive's, whatever the machine's drives are.
QString BlocksOf(const QString& report, const QStringList& titles)
{
    QString kept;
    for (const QString& block : report.split(QStringLiteral("-----\n"), Qt::SkipEmptyParts))
        for (const QString& title : titles)
            if (block.startsWith(title))
                kept += block;
    return kept;
}

// What the program says of DRIVE: its report blocks, its hits of the fixture's text, the NTFS
// record sectors of its index, and the record at `recordSector`.
struct CDriveOutputs
{
    QString report;
    QString hits;
    QString records;
    QString record;
};

CDriveOutputs OutputsOf(const QString& drive, const QString& recordSector)
{
    CDriveOutputs outputs;
    const ToolResult report = Sectorix({QStringLiteral("--report"), drive});
    EXPECT_EQ(report.exitCode, 0) << report.errors.toStdString();
    outputs.report = BlocksOf(report.output, {QStringLiteral("Disk0 -"), QStringLiteral("C -"), QStringLiteral("D -")});
    const ToolResult hits = Sectorix({QStringLiteral("--find"), QStringLiteral("Hello from"), drive});
    EXPECT_EQ(hits.exitCode, 0) << hits.errors.toStdString();
    outputs.hits = hits.output;
    const ToolResult records =
        Sectorix({QStringLiteral("--find"), QStringLiteral("--records"), QStringLiteral("file"), drive});
    EXPECT_EQ(records.exitCode, 0) << records.errors.toStdString();
    outputs.records = records.output;
    const ToolResult record = Sectorix({QStringLiteral("--record"), drive, recordSector});
    EXPECT_EQ(record.exitCode, 0) << record.errors.toStdString();
    outputs.record = record.output;
    return outputs;
}

class NbdDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = Fixtures::CNbdServer::Unavailable())
            GTEST_SKIP() << *why;
        if (DiskFixtures::Run(QStringLiteral("qemu-img"), {QStringLiteral("--version")}).exitCode != 0)
            GTEST_SKIP() << "qemu-img is missing (Debian package qemu-utils)";
        ASSERT_TRUE(m_dir.isValid());
        m_raw = MakeFixture(QStringLiteral("make-partitioned.sh"), {m_dir.path()});
        ASSERT_FALSE(m_raw.isEmpty());
        m_qcow2 = m_dir.filePath(QStringLiteral("disk.qcow2"));
        ASSERT_TRUE(DiskFixtures::Run(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-q"), QStringLiteral("-f"),
                                                     QStringLiteral("raw"), QStringLiteral("-O"), QStringLiteral("qcow2"),
                                                     m_raw, m_qcow2})
                        .Ok());
    }

    QTemporaryDir m_dir;
    QString m_raw;
    QString m_qcow2;
};

}  // namespace

TEST_F(NbdDriveTest, QcowAndExportsGiveTheReportHitsAndRecordOfTheRawImage)
{
    // The first file record of the NTFS partition, as the raw image has it.
    const ToolResult first = Sectorix({QStringLiteral("--find"), QStringLiteral("--records"), QStringLiteral("file"), m_raw});
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    const QString recordSector = first.output.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(recordSector.isEmpty());

    const CDriveOutputs raw = OutputsOf(m_raw, recordSector);
    ASSERT_TRUE(raw.report.startsWith(QStringLiteral("Disk0 -"))) << raw.report.toStdString();
    ASSERT_TRUE(raw.report.contains(QStringLiteral("FIXNTFS")) && raw.report.contains(QStringLiteral("FIXFAT")));
    ASSERT_EQ(raw.hits.count(QLatin1Char('\n')), 2) << raw.hits.toStdString();
    ASSERT_TRUE(raw.record.contains(QStringLiteral("$MFT"))) << raw.record.toStdString();

    const QByteArray qcowBefore = Sha256(m_qcow2);
    {
        SCOPED_TRACE("qcow2");
        const CDriveOutputs qcow = OutputsOf(m_qcow2, recordSector);
        EXPECT_EQ(qcow.report, raw.report);
        EXPECT_EQ(qcow.hits, raw.hits);
        EXPECT_EQ(qcow.records, raw.records);
        EXPECT_EQ(qcow.record, raw.record);
    }
    EXPECT_EQ(Sha256(m_qcow2), qcowBefore) << "reading and searching a qcow2 leaves it as it was";

    // An export is a remote drive; that line aside, its blocks are the image's.
    QString rawAsRemote = raw.report;
    rawAsRemote.replace(QStringLiteral("Drive type          \tFixed"), QStringLiteral("Drive type          \tRemote "));
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "nbd over TCP" : "nbd over a Unix socket");
        Fixtures::CNbdServer::Setup setup;
        setup.parameters = {"file=" + m_raw.toStdString()};
        setup.readOnly = true;
        setup.tcp = tcp;
        std::string why;
        const auto server = Fixtures::CNbdServer::Start(m_dir.path().toStdString(), setup, &why);
        ASSERT_TRUE(server) << why;
        const CDriveOutputs exported = OutputsOf(QString::fromStdString(server->Uri()), recordSector);
        EXPECT_EQ(exported.report, rawAsRemote);
        EXPECT_EQ(exported.hits, raw.hits);
        EXPECT_EQ(exported.records, raw.records);
        EXPECT_EQ(exported.record, raw.record);
    }
}

TEST_F(NbdDriveTest, MissingQemuNbdNamesThePackageToInstall)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("no-programs")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    program.setProcessEnvironment(environment);
    for (const QStringList& arguments : {QStringList{QStringLiteral("--find"), QStringLiteral("x"), m_qcow2},
                                         QStringList{QStringLiteral("--report"), m_qcow2}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        program.start(kProgram, arguments);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(QStringLiteral("qemu-utils")));
    }
}

// A URI with a password is named without it wherever the program names a drive it cannot
// attach or open.
TEST_F(NbdDriveTest, FailuresNameTheUriWithoutItsSecrets)
{
    const QString uri = QStringLiteral("nbds+unix://alice:s3cret@/disk?socket=") + m_dir.filePath(QStringLiteral("none.sock")) +
                        QStringLiteral("&tls-psk-file=/k/keys.psk");
    for (const QStringList& arguments : {QStringList{QStringLiteral("--report"), uri},
                                         QStringList{QStringLiteral("--find"), QStringLiteral("x"), uri}}) {
        SCOPED_TRACE(arguments.first().toStdString());
        const ToolResult result = Sectorix(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.errors.contains(QStringLiteral("nbds+unix:///disk?socket="))) << result.errors.toStdString();
        EXPECT_FALSE(result.errors.contains(QStringLiteral("s3cret")) || result.errors.contains(QStringLiteral("keys.psk")) ||
                     result.errors.contains(QStringLiteral("alice")))
            << result.errors.toStdString();
    }
}

// `sectorix FILE URI` leaves the attaching to the window when a server answers for one of the
// names, so that the window never waits for it; the names keep their order.
TEST(NbdWindowPaths, ServedNamesAreLeftToTheWindowWithTheOthersInOrder)
{
    QTemporaryDir dir;
    const std::string image = dir.filePath(QStringLiteral("plain.img")).toStdString();
    Fixtures::WritePatternFile(image, 1 << 20);
    const auto handle = [](std::vector<std::string> words) {
        words.insert(words.begin(), "sectorix");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        return CCommandLine::Handle(static_cast<int>(words.size()), argv.data());
    };
    CDriveMap::DetachAll();
    EXPECT_FALSE(handle({image, "nbd://127.0.0.1:1/export"}));
    EXPECT_TRUE(CDriveMap::Current()->PositionOf(image) == std::nullopt) << "nothing attached before the window";
    EXPECT_EQ(CCommandLine::TakeWindowPaths(), (std::vector<std::string>{image, "nbd://127.0.0.1:1/export"}));
    EXPECT_TRUE(CCommandLine::TakeWindowPaths().empty());

    EXPECT_FALSE(handle({image}));
    EXPECT_TRUE(CCommandLine::TakeWindowPaths().empty()) << "plain images are attached at once, as before";
    EXPECT_TRUE(CDriveMap::Current()->PositionOf(image).has_value());
    CDriveMap::DetachAll();
}
