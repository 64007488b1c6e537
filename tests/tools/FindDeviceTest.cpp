// The search over a real device with bad sectors: nbdkit serves an image made here through
// its ddrescue filter (the marked ranges fail with EIO), nbdfuse makes it a file and a loop
// device with direct I/O makes that a block device. Every part is made by the test and taken
// down again whatever happens. The loop device needs root.
#include "support/MessageCapture.h"
#include "support/NbdDevice.h"
#include "base/Resources.h"
#include "tools/find/FindCommand.h"
#include "tools/find/FindScan.h"
#include "tools/find/FindSearch.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSector = 512;
constexpr std::uint64_t kSectors = 16384;  // 8 MiB

struct CPlanted
{
    int sector;
    int offset;
};

// A bad-sector device over an image of dots with "needle" planted at `planted`, the sectors
// [first, first + count) of each of `bad` failing.
class CBadSectorDevice
{
public:
    CBadSectorDevice(std::initializer_list<CPlanted> planted, std::initializer_list<std::pair<int, int>> bad,
                     bool loopDevice)
    {
        if (!m_dir.isValid()) {
            m_why = "no temporary folder";
            return;
        }
        QByteArray image(static_cast<qsizetype>(kSectors * kSector), '.');
        for (const CPlanted& p : planted)
            std::memcpy(image.data() + p.sector * kSector + p.offset, "needle", 6);
        QFile imageFile(m_dir.filePath(QStringLiteral("disk.img")));
        if (!imageFile.open(QIODevice::WriteOnly) || imageFile.write(image) != image.size()) {
            m_why = "cannot write the image";
            return;
        }
        imageFile.close();
        // ddrescue map: "+" rescued, "-" bad, positions and sizes in bytes.
        std::string mapText = "# Mapfile\n0x00000000     +\n";
        std::uint64_t position = 0;
        auto line = [&](std::uint64_t end, char status) {
            if (end > position) {
                char text[64];
                std::snprintf(text, sizeof text, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(position),
                              static_cast<unsigned long long>(end - position), status);
                mapText += text;
            }
            position = end;
        };
        for (const auto& [first, count] : bad) {
            line(std::uint64_t(first) * kSector, '+');
            line(std::uint64_t(first + count) * kSector, '-');
        }
        line(kSectors * kSector, '+');
        QFile map(m_dir.filePath(QStringLiteral("disk.map")));
        if (!map.open(QIODevice::WriteOnly) || map.write(mapText.c_str()) != qint64(mapText.size())) {
            m_why = "cannot write the map";
            return;
        }
        map.close();

        Fixtures::CNbdDevice::Setup setup;
        setup.filters = {"ddrescue"};
        setup.parameters = {imageFile.fileName().toStdString(), "ddrescue-mapfile=" + map.fileName().toStdString()};
        if (loopDevice)
            setup.loopOptions = "--direct-io=on -r";
        m_device = Fixtures::CNbdDevice::Start(m_dir.path().toStdString(), setup, &m_why);
    }

    const Fixtures::CNbdDevice* Device() const { return m_device.get(); }
    const std::string& Why() const { return m_why; }

private:
    QTemporaryDir m_dir;
    std::string m_why;
    std::unique_ptr<Fixtures::CNbdDevice> m_device;
};

CFindPattern Needle()
{
    CFindPattern pattern;
    pattern.textMode = kTextAscii;
    pattern.ascii = {'n', 'e', 'e', 'd', 'l', 'e'};
    pattern.unicode = {u'n'};
    return pattern;
}

struct CScanSeen
{
    std::vector<CFindHit> hits;
    unsigned lastPercent = 0;
    CFindScanResult result;
};

CScanSeen ScanAll(const SectorReader& reader)
{
    CScanSeen seen;
    CFindCallbacks callbacks;
    callbacks.hit = [&](const CFindHit& hit) { seen.hits.push_back(hit); return true; };
    callbacks.progress = [&](std::uint64_t, unsigned percent) { seen.lastPercent = percent; };
    seen.result = FindScan(reader, kSector, {0, kSectors - 1}, Needle(), callbacks, CFindScanShape{std::size_t(1) << 20, 4});
    return seen;
}

TEST(FindDevice, ABadSectorDeviceIsSearchedToItsEndWithTheBadSectorsCounted)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(true))
        GTEST_SKIP() << *why;
    // Sectors 2000-2007 and 5000-5007 are bad: 4 KiB each, as a direct read sees them.
    const CBadSectorDevice bad({{100, 10}, {2001, 3}, {3000, 500}, {5003, 0}, {9000, 7}}, {{2000, 8}, {5000, 8}}, true);
    ASSERT_TRUE(bad.Device()) << bad.Why();
    const std::string path = bad.Device()->DevicePath();
    COpenResult opened = OpenSearchDevice(CDriveSource{path});
    ASSERT_TRUE(opened);
    const std::shared_ptr<CSectorDevice> handle = std::move(*opened);
    EXPECT_TRUE(handle->IsDirect());

    const CMessageCapture log;
    const CScanSeen seen = ScanAll(SearchReader(handle));

    // Every failed read is logged with the device, the byte offset and the errno; each bad
    // sector is among them once, read on its own.
    const QStringList failures = log.Texts("sectorix.tools");
    std::vector<std::uint64_t> badSectors;
    for (const QString& failure : failures) {
        EXPECT_TRUE(failure.startsWith(QStringLiteral("cannot read %1 at byte ").arg(QString::fromStdString(path))))
            << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(QStringLiteral(": Input/output error (errno 5)"))) << failure.toStdString();
        if (failure.contains(QStringLiteral(", 512 bytes: ")))
            badSectors.push_back(failure.section(QLatin1Char(' '), 5, 5).chopped(1).toULongLong() / kSector);
    }
    // The reader threads read blocks side by side: their failures come in any order.
    std::sort(badSectors.begin(), badSectors.end());
    std::vector<std::uint64_t> expected;
    for (const std::uint64_t first : {2000, 5000})
        for (std::uint64_t sector = first; sector < first + 8; ++sector)
            expected.push_back(sector);
    EXPECT_EQ(badSectors, expected);

    EXPECT_EQ(seen.hits, (std::vector<CFindHit>{{100, 10}, {3000, 500}, {9000, 7}}));
    EXPECT_EQ(seen.result.unreadableSectors, 16u);
    EXPECT_EQ(seen.result.lastSector, kSectors - 1);
    EXPECT_FALSE(seen.result.endOfDevice);
    EXPECT_EQ(seen.lastPercent, 100u);
}

// An image file is searched through the page cache, which fails a whole 4 KiB page around
// a bad 512-byte sector; the search still reads every good sector of that page, so the file
// gives what the loop device over it gives. Read through the search's own reader, the one
// of the window and of --find.
TEST(FindDevice, AFileAndItsLoopDeviceGiveTheSameHitsAndUnreadableCountAroundABadSector)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(false))
        GTEST_SKIP() << *why;
    const bool loopDevice = !Fixtures::CNbdDevice::Unavailable(true);
    // 2990-2991 share their page with 2984-2989; "needle" at 2985 lies in that page.
    const CBadSectorDevice bad({{2985, 10}, {3000, 0}, {5000, 7}}, {{2990, 2}}, loopDevice);
    ASSERT_TRUE(bad.Device()) << bad.Why();

    std::vector<std::string> paths = {bad.Device()->FilePath()};
    if (loopDevice)
        paths.push_back(bad.Device()->DevicePath());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const SectorReader reader = CFindSearch::DeviceReader(CDriveSource{path})();
        ASSERT_TRUE(reader);
        const CScanSeen seen = ScanAll(reader);
        EXPECT_EQ(seen.hits, (std::vector<CFindHit>{{2985, 10}, {3000, 0}, {5000, 7}}));
        EXPECT_EQ(seen.result.unreadableSectors, 2u);
        EXPECT_EQ(seen.result.lastSector, kSectors - 1);
        EXPECT_EQ(seen.lastPercent, 100u);
    }
    if (!loopDevice)
        std::puts("the loop device over the file was left out: it needs root");
}

// `sectorix --find` on a drive pulled out after it was attached: the loop device stays, every
// read fails. That is an error (2), never "no hits" (1).
TEST(FindDevice, ADriveThatCannotBeReadIsAnErrorNotNoHits)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(true))
        GTEST_SKIP() << *why;
    CResources::SetLanguage(Language::English);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile imageFile(dir.filePath(QStringLiteral("disk.img")));
    ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(imageFile.resize(1 << 20));
    imageFile.close();
    Fixtures::CNbdDevice::Setup setup;
    setup.parameters = {imageFile.fileName().toStdString()};
    setup.loopOptions = "--direct-io=on -r";
    std::string why;
    const auto device = Fixtures::CNbdDevice::Start(dir.path().toStdString(), setup, &why);
    ASSERT_TRUE(device) << why;

    const auto find = [&](const std::vector<std::string>& arguments, std::string* errors) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int exitCode = FindCommand(arguments);
        testing::internal::GetCapturedStdout();
        *errors = testing::internal::GetCapturedStderr();
        return exitCode;
    };
    std::string errors;
    EXPECT_EQ(find({"absent", device->DevicePath()}, &errors), 1) << errors;  // readable: nothing found
    device->StopServer();
    EXPECT_EQ(find({"absent", device->DevicePath()}, &errors), 2);
    EXPECT_NE(errors.find("sectorix: no sector of " + device->DevicePath() + " could be read"), std::string::npos)
        << errors;
}

}  // namespace
