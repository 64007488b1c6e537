// One contract for every kind of sector source: an image file, a byte range inside an image,
// loop devices with 512- and 4096-byte sectors, and a loop device's partition node. The bytes
// each source should show are read from the backing file with plain buffered I/O.
#include "support/Fixtures.h"
#include "platform/SectorDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// The image must hold both the window, which ends at byte 4719616, and the partition, which ends
// at 5 MiB. Room remains after each, so a write that ran past their end would land in the file and
// be seen.
constexpr std::uint64_t kImageBytes = 8ull << 20;

// The order matters: IsBlockSource() treats Loop512 and everything after it as a block device, so
// a new file-based kind belongs before Loop512.
enum class SourceKind { ImageFile, ImageWindow, Loop512, Loop4096, LoopPartition };

struct CSourceCase
{
    const char* name;
    SourceKind kind;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in
// messages, so it must stay in the same namespace as CSourceCase.
void PrintTo(const CSourceCase& source, std::ostream* out)
{
    *out << source.name;
}

// The source under test: its drive source, the file that backs it and where the window starts
// in that file.
struct CSourceUnderTest
{
    CDriveSource source;
    std::string backingFile;
    // Added to an offset within the source to find the same byte in the backing file. It stays 0
    // when the source shows the whole image.
    std::uint64_t backingOffset = 0;
    std::uint64_t sizeBytes = 0;
    std::uint32_t blockSize = 512;
};

// A window that starts on a 512-byte boundary but not on a 4096-byte one: a 4096-byte block of
// the window is not one of the file system's pages.
constexpr std::uint64_t kWindowFirstByte = (1536ull << 10) + 512;
// The length is also 512 bytes more than a multiple of 4096, so the window's last 4096-byte block
// is only partly inside it: 3146240 bytes are 768 whole blocks and one sector.
constexpr std::uint64_t kWindowLength = (3ull << 20) + 512;
// The partition of the LoopPartition case.
constexpr std::uint64_t kPartitionStartSector = 2048;
// 8192 sectors are 4 MiB. Starting at sector 2048, or 1 MiB, the partition ends at 5 MiB, inside
// the 8 MiB image.
constexpr std::uint64_t kPartitionSectors = 8192;

// Each test gets a fresh image and source from SetUp, so writes in one test cannot affect another.
// A skip or fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
// complete m_subject.
class SectorDeviceContract : public ::testing::TestWithParam<CSourceCase>
{
protected:
    void SetUp() override
    {
        m_image = m_dir.File("image.bin");
        WritePatternFile(m_image, kImageBytes);
        const SourceKind kind = GetParam().kind;
        m_subject.backingFile = m_image;
        switch (kind) {
        case SourceKind::ImageFile:
            m_subject.source = CDriveSource{m_image, 0, 0};
            m_subject.sizeBytes = kImageBytes;
            // The file-based kinds return before the root check below, so they are covered in an
            // unprivileged run too.
            return;
        case SourceKind::ImageWindow:
            m_subject.source = CDriveSource{m_image, kWindowFirstByte, kWindowLength};
            m_subject.backingOffset = kWindowFirstByte;
            m_subject.sizeBytes = kWindowLength;
            return;
        case SourceKind::Loop512:
        case SourceKind::Loop4096:
        case SourceKind::LoopPartition:
            break;
        }
        if (!IsRoot())
            GTEST_SKIP() << "loop device sources need root; run the tests as root to cover them";
        std::string why;
        if (kind == SourceKind::LoopPartition) {
            // The table must be in the image before the loop device is attached, so that the
            // partition scan finds it. It also overwrites part of the pattern, which is one reason
            // expected bytes are read from the file and not computed.
            ASSERT_TRUE(WritePartitionTable(m_image, TableType::Mbr, {{kPartitionStartSector, kPartitionSectors, "83", Content::Nothing, ""}},
                                            &why))
                << why;
            m_loop = CLoopDevice::Attach(m_image, "", true, &why);
            if (!m_loop)
                GTEST_SKIP() << "no loop device with partitions could be made: " << why;
            m_subject.source = CDriveSource{m_loop->PartitionPath(1), 0, 0};
            // Sector 2048 times 512 gives byte 1048576 of the image, which is byte 0 of the
            // partition node.
            m_subject.backingOffset = kPartitionStartSector * 512;
            m_subject.sizeBytes = kPartitionSectors * 512;
            return;
        }
        const bool large = kind == SourceKind::Loop4096;
        m_loop = CLoopDevice::Attach(m_image, large ? "--sector-size 4096" : "", false, &why);
        if (!m_loop)
            GTEST_SKIP() << "no loop device could be made: " << why;
        m_subject.source = CDriveSource{m_loop->Path(), 0, 0};
        m_subject.sizeBytes = kImageBytes;
        // The partition kind has already returned and keeps the default of 512.
        m_subject.blockSize = large ? 4096 : 512;
    }

    bool IsBlockSource() const { return GetParam().kind >= SourceKind::Loop512; }

    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // with EXPECT and gives a null pointer. Callers must assert the pointer before using it.
    std::unique_ptr<CSectorDevice> OpenSubject(DeviceAccess access)
    {
        COpenResult opened = CSectorDevice::Open(m_subject.source, access);
        EXPECT_TRUE(opened) << m_subject.source.path << ": " << std::strerror(opened.Error().errorNumber);
        return opened ? std::move(*opened) : nullptr;
    }

    std::vector<std::uint8_t> Expected(std::uint64_t offset, std::size_t length) const
    {
        // The file is read anew on each call, so after a write this gives the new content and not
        // the original pattern.
        return ReadFileBytes(m_subject.backingFile, m_subject.backingOffset + offset, length);
    }

    CTempDir m_dir;
    std::string m_image;
    // Declared after m_dir, so it is destroyed first and the loop device is let go before the
    // folder with its image.
    std::optional<CLoopDevice> m_loop;
    CSourceUnderTest m_subject;
};

TEST_P(SectorDeviceContract, ReportsSizeAndSectorSize)
{
    const auto device = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->SizeBytes(), m_subject.sizeBytes);
    EXPECT_EQ(device->LogicalBlockSize(), m_subject.blockSize);
    if (IsBlockSource()) {
        // Nothing is required of image files here, because whether they accept O_DIRECT depends on
        // the file system that holds them.
        EXPECT_TRUE(device->IsDirect()) << "block devices always take O_DIRECT";
    }
    // A Query handle must still report the size, even though it may not read.
    const auto query = OpenSubject(DeviceAccess::Query);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->SizeBytes(), m_subject.sizeBytes);
}

// Odd offsets, odd lengths and an odd buffer address: the direct path must bounce them and
// hand back exactly the bytes of the file.
TEST_P(SectorDeviceContract, ReadsAnyRangeWithAnyBufferAlignment)
{
    const auto device = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(device);
    const std::uint64_t size = m_subject.sizeBytes;
    // The ranges cross boundaries in different ways. {511, 2} takes one byte from each of the
    // first two sectors, {4095, 4097} takes the last byte of one 4096-byte block and all of the
    // next, and {3, 1536 << 10} is a large transfer from an odd offset. The last two are aligned
    // for 512-byte sectors but not for a 4096-byte device.
    const struct
    {
        std::uint64_t offset;
        std::size_t length;
    } ranges[] = {
        {0, 512},          {1, 1},          {511, 2},        {4095, 4097},
        {12345, 70000},    {3, 1536 << 10}, {size - 7, 7},   {size - 4096, 4096},
        {512, 4096},       {4096, 512},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE("offset " + std::to_string(range.offset) + " length " + std::to_string(range.length));
        // The extra byte lets the buffer start one past the allocation's aligned address, which
        // makes it odd.
        std::vector<std::uint8_t> storage(range.length + 1, 0xEE);
        const std::span<std::uint8_t> buffer(storage.data() + 1, range.length);
        const IoResult result = device->Read(range.offset, buffer);
        ASSERT_TRUE(result.Complete()) << "error " << result.error << ", " << result.bytes << " bytes";
        // The result must name the offset that was asked for, not one rounded down to a block.
        EXPECT_EQ(result.offset, range.offset);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Expected(range.offset, range.length).begin()));
    }
}

TEST_P(SectorDeviceContract, ReadAcrossTheEndIsShortAndLeavesTheRestOfTheBuffer)
{
    const auto device = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    // Of the 4096 bytes requested only 100 exist. A short read carries error 0, so callers must
    // look at Complete() or the byte count and not at the error alone.
    const std::uint64_t offset = m_subject.sizeBytes - 100;
    const IoResult result = device->Read(offset, buffer);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.bytes, 100u);
    EXPECT_FALSE(result.Complete());
    const auto expected = Expected(offset, 100);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // The remaining 3996 bytes must keep their filler, even if the device read a whole block
    // internally to get the 100.
    EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "bytes past the end must not be filled in";
}

TEST_P(SectorDeviceContract, ReadAtOrPastTheEndIsRefused)
{
    const auto device = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> buffer(512, 0xEE);
    // The last offset tests overflow: 2^64 - 11 plus the 512 bytes requested wraps round to 501,
    // which a plain comparison of offset plus length with the size would accept.
    for (const std::uint64_t offset : {m_subject.sizeBytes, m_subject.sizeBytes + 512, ~std::uint64_t{0} - 10}) {
        const IoResult result = device->Read(offset, buffer);
        EXPECT_EQ(result.bytes, 0u);
        EXPECT_EQ(result.error, ENXIO);
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

// Writes that do not cover whole blocks must keep the bytes around them, and a second handle
// and the backing file must see the new bytes.
TEST_P(SectorDeviceContract, WritesReadBackThroughAnotherHandleAndTheBackingFile)
{
    auto writer = OpenSubject(DeviceAccess::ReadWrite);
    ASSERT_TRUE(writer);
    // In turn: three bytes inside the second sector, a range across the boundary at 8192, two
    // whole 4096-byte blocks at an aligned offset, and the very last byte of the source.
    const struct
    {
        std::uint64_t offset;
        std::size_t length;
    } writes[] = {{m_subject.blockSize + 5, 3}, {8190, 1000}, {20480, 8192}, {m_subject.sizeBytes - 1, 1}};
    // Starts as the old content and receives each write as it succeeds, so by the end it is the
    // expected content of the whole source. Comparing all of it also catches changes outside the
    // written ranges.
    std::vector<std::uint8_t> before = Expected(0, static_cast<std::size_t>(m_subject.sizeBytes));
    for (const auto& write : writes) {
        std::vector<std::uint8_t> data(write.length);
        // The value depends on both the offset and the position within the write, so data that
        // landed shifted is likely to differ.
        for (std::size_t n = 0; n < data.size(); ++n)
            data[n] = static_cast<std::uint8_t>(~PatternByte(write.offset + n) + n);
        const IoResult result = writer->Write(write.offset, data);
        ASSERT_TRUE(result.Complete()) << "offset " << write.offset << ": error " << result.error;
        std::copy(data.begin(), data.end(), before.begin() + static_cast<std::ptrdiff_t>(write.offset));
    }
    // The writer is still open, so its bytes must already be visible without waiting for its
    // destructor.
    const auto reader = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> seen(before.size());
    ASSERT_TRUE(reader->Read(0, seen).Complete());
    EXPECT_TRUE(seen == before) << "a fresh handle reads what was written, and nothing else changed";
    EXPECT_TRUE(Expected(0, before.size()) == before) << "the backing file holds what was written";
}

TEST_P(SectorDeviceContract, WritePastTheEndIsRefusedWhole)
{
    auto writer = OpenSubject(DeviceAccess::ReadWrite);
    ASSERT_TRUE(writer);
    // The whole image is kept, not only the window or partition, because a write past their end
    // would land in the bytes that follow them in the same file.
    const std::vector<std::uint8_t> fileBefore = ReadFileBytes(m_image, 0, kImageBytes);
    const std::vector<std::uint8_t> data(10, 0x5A);
    // At size - 5 half of the 10 bytes would fit, yet none may be written. This differs from a
    // read across the end, which returns the part that exists.
    for (const std::uint64_t offset : {m_subject.sizeBytes - 5, m_subject.sizeBytes, m_subject.sizeBytes + 4096}) {
        const IoResult result = writer->Write(offset, data);
        EXPECT_EQ(result.bytes, 0u);
        EXPECT_EQ(result.error, ENOSPC);
    }
    EXPECT_TRUE(ReadFileBytes(m_image, 0, kImageBytes) == fileBefore)
        << "no byte inside or outside the window may change";
}

// What this process handed to write(2) and pwrite(2) so far: the bytes and the calls.
struct CWriteCounters
{
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
};

// The values count from the start of the process, so only the difference between two snapshots has
// meaning. If the file cannot be read both stay 0, and the test then fails on the zero difference
// instead of passing unnoticed.
CWriteCounters WriteCounters()
{
    CWriteCounters counters;
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // Each line is a key with its colon attached and then a number, which is why the names
    // compared below end in a colon.
    while (io >> key >> value) {
        if (key == "wchar:")
            counters.bytes = value;
        else if (key == "syscw:")
            counters.calls = value;
    }
    return counters;
}

// A sector write hands the system exactly that sector, once, at its offset: no block around it
// is read and written back, so another writer's bytes next to it can never be overwritten.
TEST_P(SectorDeviceContract, SectorWriteIsOneWriteOfExactlyThatSector)
{
    auto writer = OpenSubject(DeviceAccess::ReadWrite);
    ASSERT_TRUE(writer);
    const std::uint32_t sectorBytes = m_subject.blockSize;
    // With 512-byte sectors this is byte 50688, which is 1536 bytes into a 4096-byte block. Code
    // that worked in 4096-byte blocks would have to rewrite the neighbours as well.
    const std::uint64_t offset = 99ull * sectorBytes;
    const std::vector<std::uint8_t> sector(sectorBytes, 0x99);
    // A neighbour changes the bytes on both sides after the handle was opened.
    const std::vector<std::uint8_t> neighbour(sectorBytes, 0x77);
    // These writes come after the open, so a copy of the surroundings taken at that time would be
    // stale, and writing it back would wipe out the 0x77 bytes.
    WriteFileBytes(m_subject.backingFile, m_subject.backingOffset + offset - sectorBytes, neighbour);
    WriteFileBytes(m_subject.backingFile, m_subject.backingOffset + offset + sectorBytes, neighbour);

    // Nothing but the write may stand between the two snapshots, since output from anywhere in the
    // process would be counted too.
    const CWriteCounters before = WriteCounters();
    const IoResult result = writer->Write(offset, sector);
    const CWriteCounters after = WriteCounters();
    ASSERT_TRUE(result.Complete()) << "error " << result.error;
    EXPECT_EQ(after.bytes - before.bytes, sectorBytes);
    EXPECT_EQ(after.calls - before.calls, 1u);
    EXPECT_TRUE(Expected(offset, sectorBytes) == sector);
    EXPECT_TRUE(Expected(offset - sectorBytes, sectorBytes) == neighbour);
    EXPECT_TRUE(Expected(offset + sectorBytes, sectorBytes) == neighbour);
}

// The device itself must refuse, with EBADF, a read through a Query handle and a write through a
// Read handle. The range is valid in both cases, so access is the only reason to fail.
TEST_P(SectorDeviceContract, HandleAccessIsEnforced)
{
    const auto query = OpenSubject(DeviceAccess::Query);
    const auto reader = OpenSubject(DeviceAccess::Read);
    ASSERT_TRUE(query && reader);
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(query->Read(0, buffer).error, EBADF);
    EXPECT_EQ(reader->Write(0, buffer).error, EBADF);
}

const CSourceCase kSources[] = {
    {"ImageFile", SourceKind::ImageFile},     {"ImageWindow", SourceKind::ImageWindow},
    {"Loop512", SourceKind::Loop512},         {"Loop4096", SourceKind::Loop4096},
    {"LoopPartition", SourceKind::LoopPartition},
};

// The names become part of the test names, such as
// Sources/SectorDeviceContract.HandleAccessIsEnforced/Loop512, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, SectorDeviceContract, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Outside the contract: cases that only some sources have.

TEST(SectorDeviceOpen, ReadOnlyLoopDeviceFailsReadWriteAndOpensForReading)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to make a read-only loop device";
    CTempDir dir;
    const std::string image = dir.File("ro.bin");
    WritePatternFile(image, 1 << 20);
    for (const char* options : {"-r", "-r --sector-size 4096"}) {
        SCOPED_TRACE(options);
        std::string why;
        // The guard lives for one round, so the first device is released before the same image is
        // attached with the other sector size.
        auto loop = CLoopDevice::Attach(image, options, false, &why);
        if (!loop)
            GTEST_SKIP() << "no loop device could be made: " << why;
        const COpenResult writer = CSectorDevice::Open(CDriveSource{loop->Path(), 0, 0}, DeviceAccess::ReadWrite);
        ASSERT_FALSE(writer);
        // The refusal must come from the open, so a caller learns that the device is read-only
        // before it tries to write.
        EXPECT_EQ(writer.Error().errorNumber, EROFS);
        const COpenResult reader = CSectorDevice::Open(CDriveSource{loop->Path(), 0, 0}, DeviceAccess::Read);
        ASSERT_TRUE(reader) << std::strerror(reader.Error().errorNumber);
        // In the second round this is an eighth of a 4096-byte sector, so the device must read
        // more than was asked and hand back only this part.
        std::vector<std::uint8_t> sector(512);
        EXPECT_TRUE((*reader)->Read(0, sector).Complete());
        EXPECT_TRUE(sector == ReadFileBytes(image, 0, 512));
    }
}

TEST(SectorDeviceOpen, RefusesWhatIsNotADriveAndWindowsOutsideTheFile)
{
    CTempDir dir;
    const std::string image = dir.File("small.bin");
    WritePatternFile(image, 8192);
    // A length of 0 means up to the end of the file. The image has 8192 bytes, so a start at 8193
    // lies outside, and 4096 + 4097 = 8193 runs one byte too far.
    const struct
    {
        CDriveSource source;
        int error;
    } cases[] = {
        {{dir.File("missing.bin"), 0, 0}, ENOENT},
        {{dir.Path().string(), 0, 0}, EISDIR},
        {{"/dev/null", 0, 0}, ENOTBLK},
        {{image, 8193, 0}, EINVAL},
        {{image, 4096, 4097}, EINVAL},
        {{"", 0, 0}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.path + " @" + std::to_string(c.source.firstByte));
        const COpenResult opened = CSectorDevice::Open(c.source, DeviceAccess::Read);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error().errorNumber, c.error);
        // The error carries the window's first byte and a text made of the path and the step that
        // failed, so these are part of what callers may show.
        EXPECT_EQ(opened.Error().offset, c.source.firstByte);
        EXPECT_EQ(opened.Error().what, c.source.path + ": open");
    }
    // A start equal to the file size is still allowed, in contrast to the 8193 case above.
    const COpenResult whole = CSectorDevice::Open(CDriveSource{image, 8192, 0}, DeviceAccess::Read);
    ASSERT_TRUE(whole) << "an empty window at the very end is a drive of 0 bytes";
    EXPECT_EQ((*whole)->SizeBytes(), 0u);
}

// A file whose size is not a multiple of the direct-I/O block is served buffered, so that a
// write near its end can never grow it.
TEST(SectorDeviceOpen, WriteNearTheEndOfAnOddSizedFileNeverGrowsIt)
{
    CTempDir dir;
    const std::string image = dir.File("odd.bin");
    // 5000 is a multiple of neither 512 nor 4096. The write covers bytes 4997 to 4999, and padding
    // it to a whole 512-byte sector would extend the file to 5120.
    WritePatternFile(image, 5000);
    COpenResult writerOpened = CSectorDevice::Open(CDriveSource{image, 0, 0}, DeviceAccess::ReadWrite);
    ASSERT_TRUE(writerOpened);
    const std::unique_ptr<CSectorDevice> writer = std::move(*writerOpened);
    const std::vector<std::uint8_t> data(3, 0x42);
    ASSERT_TRUE(writer->Write(4997, data).Complete());
    EXPECT_EQ(std::filesystem::file_size(image), 5000u);
    EXPECT_TRUE(ReadFileBytes(image, 4997, 3) == data);
}

// An image truncated while a handle is open: what lies past its new end cannot be read, and a
// write there is refused instead of growing the file back.
TEST(SectorDeviceOpen, TruncatedImageIsNeverGrownBack)
{
    CTempDir dir;
    const std::string image = dir.File("shrinking.bin");
    WritePatternFile(image, 64 * 512);
    // The second source is a window of 48 sectors from sector 8, so its offsets differ from those
    // of the file and its end at sector 56 lies before the original end.
    for (const CDriveSource& source : {CDriveSource{image, 0, 0}, CDriveSource{image, 8 * 512, 48 * 512}}) {
        SCOPED_TRACE("window from byte " + std::to_string(source.firstByte));
        // The previous round left the image at 24 sectors, so it has to be restored before the
        // next open.
        WritePatternFile(image, 64 * 512);
        COpenResult writerOpened = CSectorDevice::Open(source, DeviceAccess::ReadWrite);
        ASSERT_TRUE(writerOpened);
        const std::unique_ptr<CSectorDevice> writer = std::move(*writerOpened);
        std::filesystem::resize_file(image, 24 * 512);
        // The new end is byte 12288 of the file. That is offset 12288 for the whole image and 8192
        // for the window. Both are inside the size seen at open, so a check against that size
        // alone would let the write through.
        const std::uint64_t pastTheEnd = 24 * 512 - source.firstByte;
        const std::vector<std::uint8_t> data(512, 0x42);
        const IoResult write = writer->Write(pastTheEnd, data);
        EXPECT_EQ(write.error, ENOSPC);
        EXPECT_EQ(write.bytes, 0u);
        std::vector<std::uint8_t> buffer(512);
        EXPECT_EQ(writer->Read(pastTheEnd, buffer).error, ENXIO);
        EXPECT_TRUE(writer->Write(pastTheEnd - 512, data).Complete()) << "the last sector left is still written";
        EXPECT_EQ(std::filesystem::file_size(image), 24u * 512);
    }
}

// A plain buffered reader of one node, kept open.
class CBufferedReader
{
public:
    // Opened without O_DIRECT on purpose, so reads go through the node's page cache, where stale
    // bytes could remain.
    explicit CBufferedReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~CBufferedReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    CBufferedReader(const CBufferedReader&) = delete;
    CBufferedReader& operator=(const CBufferedReader&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    std::vector<std::uint8_t> Read(std::uint64_t offset) const
    {
        std::vector<std::uint8_t> sector(512);
        const ssize_t got = ::pread(m_fd, sector.data(), sector.size(), static_cast<off_t>(offset));
        // A failed read gives an empty vector and a short one a shorter vector, so neither can
        // equal a full expected sector.
        sector.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return sector;
    }

private:
    int m_fd;
};

// Each view of the same bytes keeps its own page cache: after a write through one, a buffered
// reader of another must see the new bytes.
TEST(SectorDeviceViews, BufferedReadersOfOtherViewsSeeAWrite)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root for loop devices";
    CTempDir dir;
    const std::string image = dir.File("views.bin");
    WritePatternFile(image, 4 << 20);
    std::string why;
    ASSERT_TRUE(WritePartitionTable(image, TableType::Mbr, {{2048, 4096, "83", Content::Nothing, ""}}, &why)) << why;
    auto loop = CLoopDevice::Attach(image, "", true, &why);
    if (!loop)
        GTEST_SKIP() << "no loop device with partitions could be made: " << why;

    // Buffered readers that stay open through the writes: a block device drops its page cache
    // when its last opener closes, so only a reader that keeps it open can see stale pages.
    const std::uint64_t partitionStart = 2048 * 512;
    // Declared after the loop guard, so the readers are closed before the device is released.
    CBufferedReader diskReader(loop->Path());
    CBufferedReader partitionReader(loop->PartitionPath(1));
    ASSERT_TRUE(diskReader.IsOpen() && partitionReader.IsOpen());
    // The results are dropped on purpose. These reads bring the old bytes into both page caches,
    // and without them a later read could fetch fresh data and prove nothing.
    diskReader.Read(partitionStart);
    partitionReader.Read(0);
    const auto bufferedRead = [&](const std::string& path, std::uint64_t offset) {
        return path == loop->Path() ? diskReader.Read(offset) : partitionReader.Read(offset);
    };

    // Each round uses its own fill value, so a view that kept the bytes of an earlier round cannot
    // pass by accident.
    const std::vector<std::uint8_t> first(512, 0xA1);
    COpenResult partitionOpened = CSectorDevice::Open(CDriveSource{loop->PartitionPath(1), 0, 0}, DeviceAccess::ReadWrite);
    ASSERT_TRUE(partitionOpened);
    const std::unique_ptr<CSectorDevice> partition = std::move(*partitionOpened);
    ASSERT_TRUE(partition->Write(0, first).Complete());
    EXPECT_TRUE(bufferedRead(loop->Path(), partitionStart) == first) << "whole-disk node after a partition write";

    const std::vector<std::uint8_t> second(512, 0xB2);
    COpenResult diskOpened = CSectorDevice::Open(CDriveSource{loop->Path(), 0, 0}, DeviceAccess::ReadWrite);
    ASSERT_TRUE(diskOpened);
    const std::unique_ptr<CSectorDevice> disk = std::move(*diskOpened);
    // The disk's byte at partitionStart, 2048 * 512 = 1048576, is byte 0 of the partition, so both
    // nodes show the same sector.
    ASSERT_TRUE(disk->Write(partitionStart, second).Complete());
    EXPECT_TRUE(bufferedRead(loop->PartitionPath(1), 0) == second) << "partition node after a disk write";

    const std::vector<std::uint8_t> third(512, 0xC3);
    COpenResult fileOpened = CSectorDevice::Open(CDriveSource{image, 0, 0}, DeviceAccess::ReadWrite);
    ASSERT_TRUE(fileOpened);
    const std::unique_ptr<CSectorDevice> file = std::move(*fileOpened);
    // This write goes to the file beneath the loop device and through neither node, yet both
    // caches must give up their old sector.
    ASSERT_TRUE(file->Write(partitionStart, third).Complete());
    EXPECT_TRUE(bufferedRead(loop->Path(), partitionStart) == third) << "loop device after an image write";
    EXPECT_TRUE(bufferedRead(loop->PartitionPath(1), 0) == third) << "loop partition after an image write";
}

}  // namespace
