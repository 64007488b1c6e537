// The owner index against The Sleuth Kit's own tools, on volumes made by the real formatters
// and written by the file systems' own drivers (tests/fixtures/make-owner-volume.sh): for
// every allocated file, its ranges agree with istat's blocks, and every sector of them is
// owned, by ifind -d and ffind -a's answer, for the index too. Then the command-line forms.
#include "tools/owner/OwnerCommand.h"
#include "tools/owner/OwnerIndex.h"

#include "support/Fixtures.h"
#include "base/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

struct VolumeCase
{
    const char* kind;
    bool partitioned;  // inside an MBR disk, at sector 2048
    bool needsRoot;    // written through a FUSE mount
};

const VolumeCase kVolumes[] = {
    {"ntfs", false, true}, {"fat16", false, false}, {"fat32", false, false},
    {"exfat", false, true}, {"ext4", false, false}, {"ext4", true, false},
};

std::string Shell(const std::string& command)
{
    std::string output;
    Fixtures::RunCommand(command, &output);
    return output;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

class OwnerIndexTest : public ::testing::TestWithParam<VolumeCase>
{
protected:
    void SetUp() override
    {
        CResources::SetLanguage(Language::English);
        const VolumeCase& volume = GetParam();
        if (volume.needsRoot && !Fixtures::IsRoot())
            GTEST_SKIP() << volume.kind << " is written through a FUSE mount, which needs root";
        std::string why;
        std::vector<std::string> args;
        if (volume.partitioned)
            args.push_back("-p");
        args.insert(args.end(), {m_dir.Path().string(), volume.kind});
        const auto made = Fixtures::MakeFixture("make-owner-volume.sh", args, &why);
        ASSERT_FALSE(made.empty()) << why;
        m_image = made.front();
        m_tsk = volume.partitioned ? " -o 2048 " : " ";
        m_startSector = volume.partitioned ? 2048 : 0;

        COpenResult opened = CSectorDevice::Open(CDriveSource{m_image}, DeviceAccess::Read);
        ASSERT_TRUE(opened) << opened.Error().errorNumber;
        std::shared_ptr<CSectorDevice> device = std::move(*opened);
        m_index.Build(device, CDriveSource{m_image}, device->SizeBytes(), device->LogicalBlockSize(), {});
        ASSERT_EQ(m_index.CurrentState(), COwnerIndex::State::Ready) << m_index.FailureText();
    }

    std::string Tool(const std::string& name, const std::string& rest) const
    {
        return Shell(name + m_tsk + Fixtures::Quote(m_image) + " " + rest);
    }

    // Bytes per TSK block: clusters on NTFS and ext, sectors on the FAT family.
    std::uint64_t BlockBytes() const
    {
        const std::string stat = Tool("fsstat", "");
        const bool ntfs = stat.find("File System Type: NTFS") != std::string::npos;
        for (const char* key : {"Block Size: ", ntfs ? "Cluster Size: " : "Sector Size: "}) {
            const auto at = stat.find(key);
            if (at != std::string::npos)
                return std::stoull(stat.substr(at + std::string(key).size()));
        }
        return 0;
    }

    // istat's blocks of the unnamed data attribute (or of `stream`), in file order, with the
    // zeros it prints for sparse runs.
    std::vector<std::uint64_t> IstatBlocks(const std::string& inode, const std::string& stream) const
    {
        std::vector<std::uint64_t> blocks;
        bool inSection = false;
        for (const std::string& line : Lines(Tool("istat", inode))) {
            const bool numbers = line.find_first_not_of("0123456789 ") == std::string::npos;
            if (inSection && numbers) {
                std::istringstream in(line);
                for (std::uint64_t block; in >> block;)
                    blocks.push_back(block);
                continue;
            }
            inSection = false;
            if (line.rfind("Type: $DATA (128-", 0) == 0)
                inSection = line.find("Name: " + (stream.empty() ? std::string("N/A") : stream) + " ") != std::string::npos;
            else if (line == "Sectors:" || line == "Direct Blocks:")
                inSection = stream.empty();
        }
        return blocks;
    }

    Fixtures::CTempDir m_dir;
    std::string m_image;
    std::string m_tsk;
    std::uint64_t m_startSector = 0;
    COwnerIndex m_index;
};

// The names ffind -a gives an inode: live ones, "//" as "/".
std::set<std::string> LiveNames(const std::string& text)
{
    std::set<std::string> names;
    for (std::string line : Lines(text)) {
        if (line.rfind("* ", 0) == 0)
            continue;
        for (auto at = line.find("//"); at != std::string::npos; at = line.find("//"))
            line.erase(at, 1);
        if (const auto colon = line.rfind(':'); colon != std::string::npos && line.rfind('/') < colon)
            line.erase(colon);
        names.insert(line);
    }
    return names;
}

TEST_P(OwnerIndexTest, EveryFileAgreesWithTheSleuthKit)
{
    const std::uint64_t blockBytes = BlockBytes();
    ASSERT_GT(blockBytes, 0u);
    const std::uint64_t sectorsPerBlock = blockBytes / 512;
    // One data stream of each file fls lists as allocated (its first name only: hard links
    // are checked through ffind -a), the system's own files left out.
    std::map<std::string, std::pair<std::string, std::string>> files;  // inode -> path, stream
    for (const std::string& line : Lines(Tool("fls", "-r -p -u"))) {
        const auto colon = line.find(":\t");
        if (line.rfind("r/r ", 0) != 0 || colon == std::string::npos)
            continue;
        const std::string inode = line.substr(4, colon - 4);
        std::string path = "/" + line.substr(colon + 2);
        std::string stream;
        if (const auto streamColon = path.rfind(':'); streamColon != std::string::npos && path.rfind('/') < streamColon) {
            stream = path.substr(streamColon + 1);
            path.erase(streamColon);
        }
        if (path.find("/$") != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos)
            continue;
        files.emplace(inode, std::pair(path, stream));
    }
    ASSERT_GE(files.size(), 6u);

    int checkedSectors = 0;
    for (const auto& [inode, named] : files) {
        const auto& [path, stream] = named;
        SCOPED_TRACE(path + (stream.empty() ? "" : ":" + stream) + " (" + inode + ")");
        std::string foundStream;
        const auto entry = m_index.FindPath(stream.empty() ? path : path + ":" + stream, &foundStream);
        ASSERT_TRUE(entry);
        // The sectors of the blocks istat lists, and each one's offset in the file.
        std::vector<std::uint64_t> expected;
        std::vector<std::uint64_t> offsets;
        const auto blocks = IstatBlocks(inode, stream);
        for (std::size_t b = 0; b < blocks.size(); ++b)
            for (std::uint64_t s = 0; s < sectorsPerBlock && blocks[b] != 0; ++s) {
                expected.push_back(m_startSector + blocks[b] * sectorsPerBlock + s);
                offsets.push_back((b * sectorsPerBlock + s) * 512);
            }
        std::vector<std::uint64_t> indexed;
        for (const auto& [first, last] : m_index.EntryRanges(*entry, foundStream))
            for (std::uint64_t s = first; s <= last; ++s)
                indexed.push_back(s);
        const auto record = m_index.Entry(*entry);
        if (expected.empty()) {
            // Inside its record: the record's two sectors, which the index says are that record's.
            ASSERT_EQ(indexed.size(), 2u);
            const auto owners = m_index.Owners(indexed.front());
            ASSERT_EQ(owners.size(), 1u);
            EXPECT_EQ(owners.front().kind, COwner::Kind::MftRecord);
            EXPECT_EQ(owners.front().path, path);
            continue;
        }
        EXPECT_EQ(indexed, expected);

        // Every block asked of ifind -d, every sector of the index. Where a deleted file's
        // blocks were taken again, ifind -d may name the deleted one; the index names live
        // files only.
        const auto ownerInode = inode.substr(0, inode.find('-'));
        const std::set<std::string> names = LiveNames(Tool("ffind", "-a " + inode));
        for (std::size_t i = 0; i < expected.size(); i += sectorsPerBlock) {
            const std::uint64_t block = (expected[i] - m_startSector) / sectorsPerBlock;
            const auto found = Lines(Tool("ifind", "-d " + std::to_string(block)));
            ASSERT_EQ(found.size(), 1u);
            const std::string foundInode = found.front().substr(0, found.front().find('-'));
            if (foundInode != ownerInode) {
                EXPECT_NE(Tool("istat", foundInode).find("Not Allocated"), std::string::npos) << "block " << block;
            }
            for (std::uint64_t s = 0; s < sectorsPerBlock; ++s) {
                const auto owners = m_index.Owners(expected[i + s]);
                std::set<std::string> indexedNames;
                for (const COwner& owner : owners) {
                    EXPECT_EQ(owner.kind, COwner::Kind::FileData);
                    EXPECT_EQ(std::to_string(owner.metaAddress), ownerInode);
                    EXPECT_EQ(owner.offset, offsets[i + s]) << "sector " << expected[i + s];
                    EXPECT_EQ(owner.attribute, COwnerIndex::AttributeName(owner.attributeType, stream));
                    indexedNames.insert(owner.path);
                }
                EXPECT_EQ(indexedNames, names) << "sector " << expected[i + s];
                ++checkedSectors;
            }
        }
    }
    EXPECT_GT(checkedSectors, 100);
}

// The deleted file: listed, marked, and never an owner; free space says so.
TEST_P(OwnerIndexTest, DeletedFileIsListedButOwnsNothing)
{
    std::optional<std::uint32_t> deleted;
    for (std::uint32_t i = 0; i < m_index.EntryCount(); ++i)
        if (m_index.Entry(i).deleted && m_index.EntryPath(i).find("eleted.txt") != std::string::npos)
            deleted = i;
    ASSERT_TRUE(deleted);
    if (std::string(GetParam().kind) == "ext4")
        return;  // ext4 clears a deleted file's extents: only its name is left
    const auto ranges = m_index.EntryRanges(*deleted);
    ASSERT_FALSE(ranges.empty());
    const auto owners = m_index.Owners(ranges.front().first);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners.front().kind, COwner::Kind::Unallocated);
}

struct Printed
{
    int exitCode;
    std::string output;
};

template <typename Command>
Printed RunCommand(Command command, const std::vector<std::string>& arguments)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int exitCode = command(arguments);
    Printed printed{exitCode, testing::internal::GetCapturedStdout()};
    testing::internal::GetCapturedStderr();
    return printed;
}

TEST_P(OwnerIndexTest, CommandLineFormsPrintTheIndex)
{
    const auto entry = m_index.FindPath("/docs/report.txt");
    ASSERT_TRUE(entry);
    const auto ranges = m_index.EntryRanges(*entry);
    ASSERT_FALSE(ranges.empty());
    std::string expected;
    for (const auto& [first, last] : ranges)
        expected += std::to_string(first) + "-" + std::to_string(last) + "\n";
    const Printed where = RunCommand(&OwnerCommand::Where, {m_image, "/docs/report.txt"});
    EXPECT_EQ(where.exitCode, 0);
    EXPECT_EQ(where.output, expected);

    // The needle lies 4096 bytes into the report.
    const std::uint64_t needle = ranges.front().first + 8;
    const Printed owner = RunCommand(&OwnerCommand::Owner, {m_image, std::to_string(needle)});
    EXPECT_EQ(owner.exitCode, 0);
    EXPECT_EQ(owner.output, "/docs/report.txt $DATA 4096\n");

    EXPECT_EQ(RunCommand(&OwnerCommand::Where, {m_image, "/no/such/file"}).exitCode, 1);
    EXPECT_EQ(RunCommand(&OwnerCommand::Owner, {m_image, "99999999"}).exitCode, 2);
    EXPECT_EQ(RunCommand(&OwnerCommand::Owner, {m_image}).exitCode, 2);
    if (GetParam().partitioned) {
        EXPECT_EQ(RunCommand(&OwnerCommand::Owner, {m_image, "0"}).exitCode, 1);  // the partition table
    }
    // A drive without a file system has no owner to name; one that cannot be read is an error.
    const std::string zeros = m_dir.File("zeros.img");
    ASSERT_EQ(Fixtures::RunCommand("truncate -s 4M " + Fixtures::Quote(zeros)), 0);
    EXPECT_EQ(RunCommand(&OwnerCommand::Owner, {zeros, "5"}).exitCode, 1);
    EXPECT_EQ(RunCommand(&OwnerCommand::Where, {zeros, "/x"}).exitCode, 1);
    EXPECT_EQ(RunCommand(&OwnerCommand::Owner, {m_dir.File("missing.img"), "5"}).exitCode, 2);
}

std::string CaseName(const testing::TestParamInfo<VolumeCase>& info)
{
    return std::string(info.param.kind) + (info.param.partitioned ? "_partition" : "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, OwnerIndexTest, testing::ValuesIn(kVolumes), CaseName);

}  // namespace

namespace {

// Counts the reads it passes on to the real device.
class CCountingSource : public CSectorSource
{
public:
    explicit CCountingSource(std::shared_ptr<CSectorSource> device) : m_device(std::move(device)) {}
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        ++reads;
        return m_device->Read(offset, buffer);
    }
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
    {
        return m_device->Write(offset, data);
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<CSectorSource> m_device;
};

// A walk told to stop (the window closed) stops between two steps, long before its end.
TEST(OwnerIndexCancel, WalkStopsSoonAfterItIsCancelled)
{
    Fixtures::CTempDir dir;
    std::string why;
    const auto made = Fixtures::MakeFixture("make-owner-volume.sh", {dir.Path().string(), "ext4"}, &why);
    ASSERT_FALSE(made.empty()) << why;
    const CDriveSource source{made.front()};
    COpenResult opened = CSectorDevice::Open(source, DeviceAccess::Read);
    ASSERT_TRUE(opened);
    std::shared_ptr<CSectorSource> device(std::move(*opened));
    const std::uint64_t size = 48 << 20;

    auto whole = std::make_shared<CCountingSource>(device);
    COwnerIndex complete;
    complete.Build(whole, source, size, 512, {});
    ASSERT_EQ(complete.CurrentState(), COwnerIndex::State::Ready);
    ASSERT_GT(whole->reads.load(), 20);

    auto counted = std::make_shared<CCountingSource>(device);
    const int stopAfter = whole->reads.load() / 4;
    COwnerIndex cancelled;
    cancelled.Build(counted, source, size, 512, [&] { return counted->reads.load() >= stopAfter; });
    EXPECT_EQ(cancelled.CurrentState(), COwnerIndex::State::Cancelled);
    EXPECT_LT(counted->reads.load(), whole->reads.load() / 2);
    EXPECT_TRUE(cancelled.Owners(0).empty());
}

}  // namespace
