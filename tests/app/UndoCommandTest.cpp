// `--history` and `--undo` as a user runs them, on an image file of the test's own: a write
// (by the journalled write of a probe process), then `--undo` gives back the pristine image
// byte for byte, `--undo` of that undo writes the change again, and a sector changed
// meanwhile is refused with exit status 2 and left as it is. A probe killed (SIGKILL) between
// the journal and the write leaves a record "not written" and the image untouched.
#include "support/Fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kSectorBytes = 512;

struct CRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class UndoCommandTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_image = m_dir.filePath(QStringLiteral("disk.img"));
        QByteArray bytes;
        for (int i = 0; i < 32 * kSectorBytes; ++i)
            bytes += static_cast<char>(i * 7 + i / kSectorBytes);
        m_pristine = bytes;
        WriteImage(bytes);
    }

    void WriteImage(const QByteArray& bytes) const
    {
        QFile file(m_image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(bytes);
    }

    QByteArray Image() const
    {
        QFile file(m_image);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        return environment;
    }

    CRun Run(const QString& program, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(program, arguments);
        process.closeWriteChannel();
        CRun run;
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    CRun Sectorix(const QStringList& arguments) const
    {
        return Run(QStringLiteral(SECTORIX_BINARY_DIR "/sectorix"), arguments);
    }

    // The probe's write of `sector` filled with `byte`: the new record's ID.
    QString ProbeWrite(int sector, int byte) const
    {
        const CRun run = Run(QStringLiteral(SECTORIX_BINARY_DIR "/tests/app/journal_write_probe"),
                             {m_image, QString::number(sector), QString::number(byte)});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
        return run.out.trimmed().section(QLatin1Char(' '), 1);
    }

    QStringList History() const
    {
        const CRun run = Sectorix({QStringLiteral("--history"), m_image});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
    QString m_image;
    QByteArray m_pristine;
};

TEST_F(UndoCommandTest, UndoGivesThePristineImageBackAndUndoingItIsARedo)
{
    const QString id = ProbeWrite(3, 0xAB);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_NE(Image(), m_pristine);
    const QByteArray written = Image();

    const QStringList history = History();
    ASSERT_EQ(history.size(), 1);
    const QStringList fields = history[0].split(QLatin1Char(' '));
    ASSERT_EQ(fields.size(), 7) << history[0].toStdString();
    EXPECT_EQ(fields[0], id);
    EXPECT_EQ(fields[3], QStringLiteral("3"));
    EXPECT_EQ(fields[6], QStringLiteral("written"));

    // Not on a terminal: --yes is needed, and nothing happens without it.
    const CRun unasked = Sectorix({QStringLiteral("--undo"), id});
    EXPECT_EQ(unasked.exitCode, 2);
    EXPECT_TRUE(unasked.err.contains(QStringLiteral("--yes"))) << unasked.err.toStdString();
    EXPECT_EQ(Image(), written);

    const CRun undone = Sectorix({QStringLiteral("--undo"), id, QStringLiteral("--yes")});
    ASSERT_EQ(undone.exitCode, 0) << undone.err.toStdString();
    EXPECT_EQ(Image(), m_pristine);
    const QString undoId = undone.out.trimmed().section(QLatin1Char(' '), -1);
    ASSERT_EQ(History().size(), 2);

    const CRun redone = Sectorix({QStringLiteral("--undo"), undoId, QStringLiteral("--yes")});
    ASSERT_EQ(redone.exitCode, 0) << redone.err.toStdString();
    EXPECT_EQ(Image(), written);
}

TEST_F(UndoCommandTest, SectorChangedMeanwhileIsRefusedAndLeftAsItIs)
{
    const QString id = ProbeWrite(5, 0x11);
    // Another program writes the sector again.
    QByteArray changed = Image();
    changed.replace(5 * kSectorBytes, kSectorBytes, QByteArray(kSectorBytes, '\x22'));
    WriteImage(changed);

    const CRun refused = Sectorix({QStringLiteral("--undo"), id, QStringLiteral("--yes")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("now holds SHA-256"))) << refused.err.toStdString();
    EXPECT_EQ(Image(), changed);
    EXPECT_EQ(History().size(), 1) << "a refused undo is no write";

    const CRun unknown = Sectorix({QStringLiteral("--undo"), QStringLiteral("0123456789abcdef-9"), QStringLiteral("--yes")});
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST_F(UndoCommandTest, KilledBetweenTheJournalAndTheWriteLeavesNotWrittenAndTheImageUntouched)
{
    QProcess probe;
    probe.setProcessEnvironment(Environment());
    probe.start(QStringLiteral(SECTORIX_BINARY_DIR "/tests/app/journal_write_probe"),
                {m_image, QStringLiteral("7"), QStringLiteral("255"), QStringLiteral("--stop-after-journal")});
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray said;
    while (!said.contains('\n') && probe.state() == QProcess::Running && probe.waitForReadyRead(30000))
        said += probe.readAllStandardOutput();
    ASSERT_TRUE(said.startsWith("journalled ")) << said.constData();
    ::kill(static_cast<pid_t>(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(10000));

    EXPECT_EQ(Image(), m_pristine);
    const QStringList history = History();
    ASSERT_EQ(history.size(), 1);
    EXPECT_TRUE(history[0].endsWith(QStringLiteral(" not written"))) << history[0].toStdString();
    // Never replayed: the next write goes on from there, and the killed one stays unwritten.
    const QString next = ProbeWrite(8, 1);
    const QStringList after = History();
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[0].endsWith(QStringLiteral(" not written")));
    EXPECT_TRUE(after[1].startsWith(next + QLatin1Char(' ')));
    EXPECT_EQ(Image().mid(7 * kSectorBytes, kSectorBytes), m_pristine.mid(7 * kSectorBytes, kSectorBytes));
    // An undo of the write that never happened finds the sector unchanged and refuses.
    EXPECT_EQ(Sectorix({QStringLiteral("--undo"), said.trimmed().mid(11), QStringLiteral("--yes")}).exitCode, 2);
}

}  // namespace
