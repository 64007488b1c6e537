// Quit while a sector view waits for a device that never answers: the program, run as main()
// runs it (exit_probe), saves its settings, reports its stop and ends at once, although a
// thread of it is still inside the read. The device is nbdkit serving a floppy image the test
// made, through a plugin that holds the reads of a few sectors until the test lets them go.
//
// A direct read waits in the kernel without being interruptible, even by the kill that ends
// the process: the kernel reaps the process only once the device answers. So the program has
// ended when its main thread has; the reaping follows the answer.
#include "support/DiskFixtures.h"
#include "support/LogSink.h"
#include "support/NbdDevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr int kHeldSector = 2000;

// Whether the main thread of process `pid` has exited (the process may still wait to be reaped).
bool MainThreadEnded(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t afterName = line.rfind(')');
    return afterName == std::string::npos || line.compare(afterName + 2, 1, "Z") == 0;
}

TEST(ExitTest, QuitEndsTheProcessWhileAReadNeverAnswers)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = DiskFixtures::MakeFixture(QStringLiteral("make-floppy.sh"), {dir.path()});
    ASSERT_FALSE(image.isEmpty());
    const QString answer = dir.filePath(QStringLiteral("answer"));
    const QString scriptPath = dir.filePath(QStringLiteral("held-disk.sh"));
    {
        QFile script(scriptPath);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Sectors 2000 to 2007 answer only once the file "answer" exists (or the folder is gone).
        script.write(QStringLiteral(R"(#!/bin/sh
image='%1'
case "$1" in
  get_size) stat -c %s "$image" ;;
  pread)
    if [ "$4" -lt %2 ] && [ $(($4 + $3)) -gt %3 ]; then
      while [ -e "$image" ] && [ ! -e '%4' ]; do sleep 0.2; done
      echo "EIO held" >&2; exit 1
    fi
    dd if="$image" skip="$4" count="$3" iflag=skip_bytes,count_bytes status=none ;;
  can_write) exit 3 ;;
  thread_model) echo parallel ;;
  *) exit 2 ;;
esac
)")
                         .arg(image)
                         .arg((kHeldSector + 8) * 512)
                         .arg(kHeldSector * 512)
                         .arg(answer)
                         .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Whatever happens, the held reads end with the test, and with them the plugin.
    struct CAnswer
    {
        QString path;
        ~CAnswer() { QFile(path).open(QIODevice::WriteOnly); }
    } answerAtEnd{answer};
    Fixtures::CNbdDevice::Setup setup;
    setup.plugin = "sh";
    setup.parameters = {scriptPath.toStdString()};
    setup.readOnly = true;
    std::string why;
    const auto held = Fixtures::CNbdDevice::Start(dir.path().toStdString(), setup, &why);
    if (!held)
        GTEST_SKIP() << why;

    const std::string logPath = dir.filePath(QStringLiteral("log")).toStdString();
    CLogSink log(logPath);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(SECTORIX_BINARY_DIR "/tests/app/exit_probe"),
                  {QString::fromStdString(held->FilePath()), QString::number(kHeldSector),
                   QString::fromStdString(logPath)});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray said;
    while (!said.contains("quit\n") && program.state() == QProcess::Running && program.waitForReadyRead(60000))
        said += program.readAllStandardOutput();
    ASSERT_TRUE(said.contains("pending\nquit\n")) << said.constData();
    QElapsedTimer sinceQuit;
    sinceQuit.start();
    const qint64 pid = program.processId();

    // The goal is well under a second (a benchmark's matter); the bound only catches a
    // program that waits for the read.
    while (!MainThreadEnded(pid) && sinceQuit.elapsed() < 10000)
        QThread::msleep(5);
    const qint64 elapsedMs = sinceQuit.elapsed();
    ASSERT_TRUE(MainThreadEnded(pid)) << "the program waits for the read that never answers";
    RecordProperty("quit_ms", static_cast<int>(elapsedMs));
    std::printf("Quit ended the program in %lld ms\n", static_cast<long long>(elapsedMs));

    // The device answers: the kernel lets the read go, and the process is reaped with the
    // exit code that Quit gave it.
    QFile(answer).open(QIODevice::WriteOnly);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::vector<CLogRecord> records = log.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Message().rfind("The application has been stopped", 0), 0u) << records[1];
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("config")))) << "the settings were saved";
}

}  // namespace
