// The search over a real block device with bad sectors: nbdkit serves an image made here
// through its ddrescue filter (the marked ranges fail with EIO), nbdfuse makes it a file and
// a loop device with direct I/O makes that a block device. Every part is made by the test
// and taken down again whatever happens. Needs root.
#include "support/DiskFixtures.h"
#include "tools/FindScan.h"
#include "tools/FindSearch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>

using namespace DiskFixtures;

namespace {

constexpr int kSector = 512;
constexpr std::uint64_t kSectors = 16384;  // 8 MiB

// nbdkit + nbdfuse + losetup, in that order up and in the reverse order down.
class BadSectorDevice
{
public:
    BadSectorDevice(const QString& dir, const QString& image, const QString& mapfile)
        : m_dir(dir)
    {
        const QString socket = dir + QStringLiteral("/nbd.sock");
        const ToolResult server = Run(QStringLiteral("nbdkit"),
            {QStringLiteral("-U"), socket, QStringLiteral("-P"), dir + QStringLiteral("/nbdkit.pid"),
             QStringLiteral("--filter=ddrescue"), QStringLiteral("file"), image,
             QStringLiteral("ddrescue-mapfile=") + mapfile});
        if (!server.Ok()) {
            m_error = "nbdkit: " + server.errors.toStdString();
            return;
        }
        m_serverStarted = true;
        QDir().mkpath(dir + QStringLiteral("/mnt"));
        m_fuse.start(QStringLiteral("nbdfuse"), {dir + QStringLiteral("/mnt"), QStringLiteral("--unix"), socket});
        const QString file = dir + QStringLiteral("/mnt/nbd");
        for (int i = 0; i < 100 && !QFile::exists(file); ++i)
            QThread::msleep(50);
        if (!QFile::exists(file)) {
            m_error = "nbdfuse did not show its file";
            return;
        }
        const ToolResult loop = Run(QStringLiteral("losetup"),
            {QStringLiteral("--find"), QStringLiteral("--show"), QStringLiteral("--direct-io=on"), QStringLiteral("-r"), file});
        if (!loop.Ok()) {
            m_error = "losetup: " + loop.errors.toStdString();
            return;
        }
        m_device = loop.output.trimmed();
    }

    ~BadSectorDevice()
    {
        if (!m_device.isEmpty())
            Run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        if (m_fuse.state() != QProcess::NotRunning) {
            Run(QStringLiteral("fusermount3"), {QStringLiteral("-u"), m_dir + QStringLiteral("/mnt")});
            if (!m_fuse.waitForFinished(5000))
                m_fuse.kill();
        }
        if (m_serverStarted) {
            QFile pid(m_dir + QStringLiteral("/nbdkit.pid"));
            if (pid.open(QIODevice::ReadOnly))
                Run(QStringLiteral("kill"), {QString::fromLatin1(pid.readAll()).trimmed()});
        }
    }

    const QString& Device() const { return m_device; }
    const std::string& Error() const { return m_error; }

private:
    QString m_dir;
    QProcess m_fuse;
    QString m_device;
    std::string m_error;
    bool m_serverStarted = false;
};

TEST(FindDevice, ABadSectorDeviceIsSearchedToItsEndWithTheBadSectorsCounted)
{
    if (const auto why = LoopDevice::Unavailable())
        GTEST_SKIP() << *why;
    if (DiskFixtures::Run(QStringLiteral("nbdkit"), {QStringLiteral("--version")}).exitCode != 0
        || !QFile::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "needs nbdkit, nbdfuse and /dev/fuse (Debian: nbdkit libnbd-bin fuse3)";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray image(static_cast<qsizetype>(kSectors * kSector), '.');
    const struct { int sector; int offset; } planted[] = {{100, 10}, {2001, 3}, {3000, 500}, {5003, 0}, {9000, 7}};
    for (const auto& p : planted)
        std::memcpy(image.data() + p.sector * kSector + p.offset, "needle", 6);
    QFile imageFile(dir.filePath(QStringLiteral("disk.img")));
    ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(imageFile.write(image), image.size());
    imageFile.close();
    // Sectors 2000-2007 and 5000-5007 are bad: 4 KiB each, as a direct read sees them.
    QFile map(dir.filePath(QStringLiteral("disk.map")));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write("# Mapfile\n0x00000000     +\n"
              "0x00000000  0x000FA000  +\n0x000FA000  0x00001000  -\n"
              "0x000FB000  0x00176000  +\n0x00271000  0x00001000  -\n0x00272000  0x0058E000  +\n");
    map.close();

    BadSectorDevice device(dir.path(), imageFile.fileName(), map.fileName());
    ASSERT_TRUE(device.Error().empty()) << device.Error();
    std::unique_ptr<CSectorDevice> handle = OpenSearchDevice(CDriveSource{device.Device().toStdString()});
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->IsDirect());

    CFindPattern pattern;
    pattern.textMode = kTextAscii;
    pattern.ascii = {'n', 'e', 'e', 'd', 'l', 'e'};
    pattern.unicode = {u'n'};
    std::vector<CFindHit> hits;
    unsigned lastPercent = 0;
    CFindCallbacks callbacks;
    callbacks.hit = [&](const CFindHit& hit) { hits.push_back(hit); return true; };
    callbacks.progress = [&](std::uint64_t, unsigned percent) { lastPercent = percent; };
    const CFindScanResult result = FindScan(
        [&](std::uint64_t offset, std::span<std::uint8_t> buffer) { return handle->Read(offset, buffer); },
        handle->LogicalBlockSize(), {0, kSectors - 1}, pattern, callbacks, CFindScanShape{std::size_t(1) << 20, 4});

    EXPECT_EQ(hits, (std::vector<CFindHit>{{100, 10}, {3000, 500}, {9000, 7}}));
    EXPECT_EQ(result.unreadableSectors, 16u);
    EXPECT_EQ(result.lastSector, kSectors - 1);
    EXPECT_FALSE(result.endOfDevice);
    EXPECT_EQ(lastPercent, 100u);
}

}  // namespace
