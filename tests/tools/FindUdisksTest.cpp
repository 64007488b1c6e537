// A search of a device that the user may open only through udisks2, as the sector view does:
// the probe (FindUdisksProbe.cpp) searches as another user beside a udisks2 of the test's own.
// The loop device is the test's own; udisksd sees no other device.
#include "support/Fixtures.h"
#include "support/UdisksSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Fixtures;

const std::string kProbe = SECTORIX_BINARY_DIR "/tests/tools/find_udisks_probe";

TEST(FindUdisks, ASearchOpensTheDeviceThroughUdisksAsTheViewDoes)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root: it attaches a loop device and starts udisksd and polkitd";
    CTempDir dir;
    const std::string image = dir.File("disk.img");
    WritePatternFile(image, 64 * 512);
    const std::string marker = "SECTORIX";
    WriteFileBytes(image, 3 * 512 + 17, std::vector<std::uint8_t>(marker.begin(), marker.end()));
    std::string why;
    std::optional<CLoopDevice> loop = CLoopDevice::Attach(image, "--read-only", false, &why);
    ASSERT_TRUE(loop) << why;

    const struct
    {
        const char* user;
        const char* expected;
    } cases[] = {{"nobody", "hits 3:17"}, {"daemon", "cannot open"}};
    for (const auto& c : cases) {
        std::string skipped;
        const std::optional<std::string> line = RunInUdisksSession({loop->Path(), c.user, kProbe, ""}, &skipped);
        if (!line)
            GTEST_SKIP() << "udisksd cannot run here: " << skipped;
        EXPECT_EQ(*line, c.expected) << c.user;
    }
}

}  // namespace
