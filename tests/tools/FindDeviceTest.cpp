// The search over a real block device with bad sectors: nbdkit serves an image made here
// through its ddrescue filter (the marked ranges fail with EIO), nbdfuse makes it a file and
// a loop device with direct I/O makes that a block device. Every part is made by the test
// and taken down again whatever happens. Needs root.
#include "support/NbdDevice.h"
#include "base/Resources.h"
#include "tools/FindCommand.h"
#include "tools/FindScan.h"
#include "tools/FindSearch.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kSector = 512;
constexpr std::uint64_t kSectors = 16384;  // 8 MiB

TEST(FindDevice, ABadSectorDeviceIsSearchedToItsEndWithTheBadSectorsCounted)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(true))
        GTEST_SKIP() << *why;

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

    Fixtures::CNbdDevice::Setup setup;
    setup.filters = {"ddrescue"};
    setup.parameters = {imageFile.fileName().toStdString(), "ddrescue-mapfile=" + map.fileName().toStdString()};
    setup.loopOptions = "--direct-io=on -r";
    std::string why;
    const auto device = Fixtures::CNbdDevice::Start(dir.path().toStdString(), setup, &why);
    ASSERT_TRUE(device) << why;
    std::unique_ptr<CSectorDevice> handle = OpenSearchDevice(CDriveSource{device->DevicePath()});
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
