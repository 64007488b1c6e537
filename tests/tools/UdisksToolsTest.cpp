// The sector view and its tools on a device that the user may open only through udisks2, as
// the view does: the probe (UdisksToolsProbe.cpp) reads as another user beside a udisks2 of the
// test's own, as "nobody", whom its polkit rule grants the opens, and as "daemon", whom it
// refuses them. The loop devices are the test's own; udisksd sees no other device.
#include "support/Fixtures.h"
#include "support/UdisksSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Fixtures;

const std::string kProbe = SECTORIX_BINARY_DIR "/tests/tools/udisks_tools_probe";

class UdisksToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!IsRoot())
            GTEST_SKIP() << "needs root: it attaches a loop device and starts udisksd and polkitd";
        m_image = m_dir.File("disk.img");
        WritePatternFile(m_image, 64 * 512);
    }

    // The probe's line for each user, in order, on a read-only loop device over the image.
    void ExpectLines(const std::string& arguments, const std::vector<std::pair<std::string, std::string>>& expected)
    {
        std::string why;
        std::optional<CLoopDevice> loop = CLoopDevice::Attach(m_image, "--read-only", false, &why);
        ASSERT_TRUE(loop) << why;
        for (const auto& [user, line] : expected) {
            std::string skipped;
            const std::optional<std::string> got = RunInUdisksSession({loop->Path(), user, kProbe, arguments}, &skipped);
            if (!got)
                GTEST_SKIP() << "udisksd cannot run here: " << skipped;
            EXPECT_EQ(*got, line) << user;
        }
    }

    CTempDir m_dir;
    std::string m_image;
};

TEST_F(UdisksToolsTest, ASearchOpensTheDeviceThroughUdisks)
{
    const std::string marker = "SECTORIX";
    WriteFileBytes(m_image, 3 * 512 + 17, std::vector<std::uint8_t>(marker.begin(), marker.end()));
    ExpectLines("find", {{"nobody", "hits 3:17"}, {"daemon", "cannot open"}});
}

TEST_F(UdisksToolsTest, TheSectorViewOpensTheDeviceThroughUdisksOnItsWorker)
{
    ExpectLines("view", {{"nobody", "waited, read-only, sector 3 read"}, {"daemon", "waited, cannot open"}});
}

TEST_F(UdisksToolsTest, TheRecordReaderOpensTheDeviceThroughUdisks)
{
    std::ifstream in(SECTORIX_RECORDS_DIR "/file-mft.bin", std::ios::binary);
    const std::vector<std::uint8_t> record{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(record.size(), 1024u);
    WriteFileBytes(m_image, 8 * 512, record);
    ExpectLines("record 8", {{"nobody", "record 2 entries"}, {"daemon", "no record"}});
}

}  // namespace
