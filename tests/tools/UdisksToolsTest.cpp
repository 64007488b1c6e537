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
    ExpectLines("record 8", {{"nobody", "record 2 entries"}, {"daemon", "cannot open"}});
}

// `sectorix --record` and `--find` as a user without the rights to the device: they ask udisks2
// as the window does, and say which of udisks2 or polkit failed. The commands run in English
// through a shell that prints their exit status.
TEST_F(UdisksToolsTest, TheCommandLineFormsAskUdisksAndSayWhyTheyCannotOpen)
{
    std::ifstream in(SECTORIX_RECORDS_DIR "/file-mft.bin", std::ios::binary);
    const std::vector<std::uint8_t> record{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(record.size(), 1024u);
    WriteFileBytes(m_image, 8 * 512, record);
    const std::string marker = "SECTORIX";
    WriteFileBytes(m_image, 3 * 512 + 17, std::vector<std::uint8_t>(marker.begin(), marker.end()));
    std::string why;
    std::optional<CLoopDevice> loop = CLoopDevice::Attach(m_image, "--read-only", false, &why);
    ASSERT_TRUE(loop) << why;
    const std::string program = SECTORIX_BINARY_DIR "/sectorix";
    const std::string cannotOpen = "sectorix: Cannot open " + loop->Path() + ": ";
    struct Case
    {
        const char* user;
        bool withoutUdisks;
        std::string command;  // the device follows it
        std::vector<std::string> expected;  // lines of the output, in order
        // Run on a terminal (script(1)) where a wrong password is typed.
        bool onTerminal = false;
    };
    const Case cases[] = {
        {"nobody", false, "--record", {"Sectors: 8 - 9", "exit 0"}},
        {"nobody", false, "--find SECTORIX", {"3 17 ascii", "1 hits", "exit 0"}},
        {"daemon", false, "--record",
         {cannotOpen + "polkit did not authorise the open",
          "Join the group \"disk\" and log in again, or ask the administrator for the authorisation.", "exit 2"}},
        {"daemon", false, "--find SECTORIX", {cannotOpen + "polkit did not authorise the open", "exit 2"}},
        {"nobody", true, "--find SECTORIX",
         {cannotOpen + "the udisks2 service does not run",
          "Join the group \"disk\" and log in again, or start the udisks2 service.", "exit 2"}},
        // polkit wants an administrator's password: nothing can ask for it without a terminal;
        // on one, the command asks there itself.
        {"bin", false, "--record",
         {cannotOpen + "polkit asks for an authorisation, but no authentication agent runs to ask you for it",
          "exit 2"}},
        {"bin", false, "--record",
         {"Authentication is required to open " + loop->Path(), "Password:",
          cannotOpen + "polkit did not authorise the open", "exit 2"},
         true},
    };
    for (const Case& c : cases) {
        const bool record = c.command == "--record";
        const std::string command =
            "LANGUAGE= LC_ALL=C " + Quote(program) + " " + c.command + " \"$0\"" + (record ? " 8" : "");
        const std::string script = c.onTerminal
            ? "command=\"" + command + "\"; printf 'wrong\\n' | script -qec \"$command\" /dev/null 2>&1; "
              "echo \"exit $?\""
            : command + " </dev/null 2>&1; echo \"exit $?\"";
        std::string skipped;
        const std::optional<std::string> got =
            RunInUdisksSession({loop->Path(), c.user, "/bin/sh", "-c " + Quote(script), c.withoutUdisks}, &skipped);
        if (!got)
            GTEST_SKIP() << "udisksd cannot run here: " << skipped;
        std::size_t from = 0;
        for (const std::string& line : c.expected) {
            const std::size_t at = got->find(line, from);
            EXPECT_NE(at, std::string::npos) << c.user << " " << c.command << ": no \"" << line << "\" in\n" << *got;
            if (at != std::string::npos)
                from = at + line.size();
        }
    }
}

}  // namespace
