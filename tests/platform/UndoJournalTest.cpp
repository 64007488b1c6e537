// The write journal and the journalled write: SHA-256 against known digests, records that
// survive cut and damaged lines, the write sequence on an image file (journal, write, read
// back, mark), undo and redo with their refusals, and the faults of a device that fails its
// writes or vanishes between the journal and the write (nbdkit behind a loop device).
#include "support/Fixtures.h"
#include "support/NbdDevice.h"

#include "platform/DriveIdentity.h"
#include "platform/JournalledWrite.h"
#include "platform/Sha256.h"
#include "platform/UndoJournal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives sector writes through the journal and checks both sides independently: the image file is
// read back directly, and the journal is queried through its records. Each fixture test starts
// from a fresh image of 64 sectors of 512 bytes, with a copy kept in memory to compare against. A
// request and an opener go into WriteSector, which files a record, runs the test's callback, then
// writes. UndoRequest turns a filed record into a new request, which takes the same path. The
// digest and history line tests need no image.
constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint64_t kSectors = 64;

// Byte i is seed + i * 13 modulo 256, so Pattern(9) starts 9, 22, 35. Two different seeds differ
// at every position, which means a sector or hash mixed up with another cannot pass unnoticed.
std::vector<std::uint8_t> Pattern(std::uint8_t seed, std::size_t size = kSectorBytes)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

// A file that cannot be opened gives an empty vector, which fails the comparisons against the
// pristine image.
std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Truncating an existing file keeps its inode, while a missing one is created with an inode of its
// own. The undo refusal test depends on both cases.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The image must hold at least (sector + 1) * 512 bytes, since nothing checks the range. Sector 9
// is bytes 4608 to 5119.
std::vector<std::uint8_t> SectorOf(const std::vector<std::uint8_t>& image, std::uint64_t sector)
{
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(sector * kSectorBytes);
    return {first, first + kSectorBytes};
}

TEST(Sha256, KnownDigestsAcrossTheBlockBoundaries)
{
    // SHA-256 pads with one 0x80 byte and an 8-byte length. 55 bytes still fit one 64-byte block
    // (55 + 1 + 8 = 64), 56 spill the padding into a second, and 64 fill a block so that the next
    // one is padding alone. The last case has the size of a sector.
    const struct
    {
        std::vector<std::uint8_t> bytes;
        const char* digest;  // Python's hashlib
    } cases[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::vector<std::uint8_t>(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::vector<std::uint8_t>(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::vector<std::uint8_t>(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::vector<std::uint8_t>(512, 0), "076a27c79e5ace2a3d47f9dd2e83e4ff6ea8872b3c2218f66c92b89b55f36560"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sha256::Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
}

TEST(JournalHistoryLine, FieldsInOrderWithTheTimeInUtc)
{
    // shaBefore stays empty, and the expected line has a "-" between the sector and the hash after
    // the write.
    CJournalRecord record;
    record.id = "0123456789abcdef-7";
    record.path = "/dev/sdb";
    record.sector = 63;
    record.shaAfter = std::string(64, 'b');
    record.state = JournalState::WriteFailed;
    // The times cover the edges of a hand-made calendar: -1 must round down into the previous day,
    // 2000 is a leap year although divisible by 100, and 4102444799 no longer fits in 32 signed
    // bits.
    const struct
    {
        std::int64_t time;
        const char* stamp;  // Python's datetime
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1800000000, "2027-01-15T08:00:00Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        record.time = c.time;
        EXPECT_EQ(JournalHistoryLine(record),
                  std::string("0123456789abcdef-7 ") + c.stamp + " /dev/sdb 63 - " + std::string(64, 'b') + " write failed");
    }
    // A partition inside an image names where its window begins.
    record.time = 0;
    record.path = "/img/disk.img";
    // The sector number stays relative to the window: 1048576 bytes are 2048 sectors, yet the line
    // still says 63.
    record.firstByte = 1048576;
    EXPECT_NE(JournalHistoryLine(record).find(" /img/disk.img+1048576 63 "), std::string::npos);
}

class UndoJournalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_image = m_dir.Path() / "disk.img";
        std::vector<std::uint8_t> bytes;
        // Sector n is filled with Pattern(n), so all 64 sectors differ and a write that lands in
        // the wrong one shows up.
        for (std::uint64_t sector = 0; sector < kSectors; ++sector) {
            const std::vector<std::uint8_t> one = Pattern(static_cast<std::uint8_t>(sector));
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        WriteFile(m_image, bytes);
        m_pristine = bytes;
    }

    // SetUp does not create this folder. The journal has to make it, and one test blocks that by
    // putting a file at "state".
    std::string Folder() const { return (m_dir.Path() / "state" / "sectorix").string(); }
    CDriveSource Source() const { return {m_image.string(), 0, 0}; }

    // The opener holds its own copy of the source, as it runs later, inside WriteSector. A failed
    // open is reported as a null pointer with the error number in *error.
    static WriteHandleOpener Opener(const CDriveSource& source)
    {
        return [source](int* error) -> std::unique_ptr<CSectorSource> {
            COpenResult opened = CSectorDevice::Open(source, DeviceAccess::ReadWrite);
            if (!opened) {
                *error = opened.Error().errorNumber;
                return nullptr;
            }
            return std::move(*opened);
        };
    }

    // Targets the test's image by default; a test that writes to another device replaces
    // request.source afterwards.
    CSectorWriteRequest Request(std::uint64_t sector, std::vector<std::uint8_t> bytes) const
    {
        CSectorWriteRequest request;
        request.source = Source();
        request.drive = "C";
        request.sector = sector;
        request.sectorSize = kSectorBytes;
        request.bytes = std::move(bytes);
        return request;
    }

    Fixtures::CTempDir m_dir;
    std::filesystem::path m_image;
    // The image as SetUp wrote it. Tests compare whole files with it, so a stray change in any
    // sector fails them.
    std::vector<std::uint8_t> m_pristine;
};

TEST_F(UndoJournalTest, CutAndDamagedLinesAreSkippedAndIdsNeverRepeat)
{
    CUndoJournal journal(Folder());
    CJournalRecord record;
    record.identity = "file path=/x inode=1 size=2";
    // Tabs separate the fields of a journal line, so a tab inside the path must be kept from
    // splitting the record and must read back unchanged.
    record.path = "/x\twith a tab";
    record.sectorSize = kSectorBytes;
    // All three records keep this hash, but only the first is begun with the bytes it belongs to.
    // The later two are begun with Pattern(3) and Pattern(4), so their old bytes contradict their
    // record.
    record.shaBefore = Sha256::Hex(Pattern(1));
    record.shaAfter = Sha256::Hex(Pattern(2));
    int error = 0;
    const std::optional<std::string> first = journal.Begin(record, Pattern(1), &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(journal.Mark(*first, JournalState::Written, &error));

    // A crash cut the next line short.
    const std::string file = Folder() + "/" + CUndoJournal::KeyOf(record.identity) + ".journal";
    {
        std::ofstream out(file, std::ios::app);
        // No newline ends this fragment. The next Begin must not let its own record run on from
        // it, or that record would be lost and the count below would be 2.
        out << "R\tcut-short\t12";
    }
    const std::optional<std::string> second = journal.Begin(record, Pattern(3), &error);
    ASSERT_TRUE(second);
    const std::optional<std::string> third = journal.Begin(record, Pattern(4), &error);
    ASSERT_TRUE(third);
    ASSERT_TRUE(journal.Mark(*third, JournalState::ReadBackDiffers, &error));
    {
        std::ofstream out(file, std::ios::app);
        out << "M\t" << *second << "\twritten\t00000000\n";  // wrong CRC: not believed
    }

    const std::vector<CJournalRecord> records = journal.RecordsOf(record.identity);
    // Three records: the cut line counts as none, and the line with the bad CRC adds none. The
    // assertion also guards the indexing below.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(*first, *second);
    EXPECT_NE(*second, *third);
    EXPECT_EQ(records[0].id, *first);
    EXPECT_EQ(records[0].state, JournalState::Written);
    EXPECT_EQ(records[0].path, record.path);
    // The only mark for this record is the one with the wrong CRC, so it keeps the state of a
    // record that was never marked.
    EXPECT_EQ(records[1].state, JournalState::NotWritten);
    EXPECT_EQ(records[2].state, JournalState::ReadBackDiffers);
    EXPECT_EQ(journal.OldBytes(records[0]), Pattern(1));
    // The old bytes are checked against their hash: those of record 2 are not Pattern(1)'s.
    EXPECT_FALSE(journal.OldBytes(records[1]));
    EXPECT_EQ(journal.Find(*third)->id, *third);
    // Shaped like an id, with a dash and a number at the end, but its first part would lead out of
    // the journal's folder if it were used as a file name.
    EXPECT_FALSE(journal.Find("../../etc-1"));
    EXPECT_EQ(journal.AllRecords().size(), 3u);
    // The old bytes of a disk are nobody else's to read.
    for (const char* suffix : {".journal", ".sectors"}) {
        struct stat info{};
        ASSERT_EQ(::stat((Folder() + "/" + CUndoJournal::KeyOf(record.identity) + suffix).c_str(), &info), 0);
        // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0600.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << suffix;
    }
    EXPECT_NE(JournalHistoryLine(records[1]).find(" not written"), std::string::npos);
}

TEST_F(UndoJournalTest, WriteIsJournalledFirstReadBackAndUndoneAndRedone)
{
    CUndoJournal journal(Folder());
    const std::vector<std::uint8_t> changed = Pattern(0xA0);
    // Filled by the callback, which runs after the record is filed and before the sector is
    // written. It reads through a second CUndoJournal on the same folder, so the record must
    // already be in the files and not just in the first object's memory.
    std::vector<CJournalRecord> seenBeforeTheWrite;
    const CSectorWriteResult written = WriteSector(
        journal, Request(9, changed), Opener(Source()), "tester", [&](const std::string&) {
            // The old bytes are on the disk before the sector is touched.
            seenBeforeTheWrite = CUndoJournal(Folder()).RecordsOf(*DriveIdentity::Of(Source()));
            EXPECT_EQ(SectorOf(FileBytes(m_image), 9), SectorOf(m_pristine, 9));
        });
    ASSERT_EQ(written.stage, WriteStage::Written) << written.error;
    ASSERT_EQ(seenBeforeTheWrite.size(), 1u);
    EXPECT_EQ(seenBeforeTheWrite[0].state, JournalState::NotWritten);
    EXPECT_EQ(SectorOf(FileBytes(m_image), 9), changed);
    EXPECT_EQ(written.before, SectorOf(m_pristine, 9));

    const std::vector<CJournalRecord> records = journal.RecordsOf(written.identity);
    ASSERT_EQ(records.size(), 1u);
    const CJournalRecord& record = records[0];
    EXPECT_EQ(record.state, JournalState::Written);
    EXPECT_EQ(record.user, "tester");
    // The record holds the canonical path, so it can differ from the path in the request when a
    // folder on the way is a link.
    EXPECT_EQ(record.path, std::filesystem::canonical(m_image).string());
    EXPECT_EQ(record.offset, 9 * kSectorBytes);
    EXPECT_EQ(record.shaBefore, Sha256::Hex(SectorOf(m_pristine, 9)));
    EXPECT_EQ(record.shaAfter, Sha256::Hex(changed));

    // Undo: the pristine image again, and the undo is a record of its own.
    const std::optional<CSectorWriteRequest> undo = UndoRequest(journal, record);
    ASSERT_TRUE(undo);
    const CSectorWriteResult undone = WriteSector(journal, *undo, Opener(undo->source), "tester");
    ASSERT_EQ(undone.stage, WriteStage::Written);
    // Compares the whole image, which shows that the undo restored sector 9 and left the other 63
    // alone.
    EXPECT_EQ(FileBytes(m_image), m_pristine);
    const std::optional<CJournalRecord> undoRecord = journal.Find(undone.id);
    ASSERT_TRUE(undoRecord);
    EXPECT_EQ(undoRecord->undoes, record.id);

    // Undoing the undo writes the change again.
    const std::optional<CSectorWriteRequest> redo = UndoRequest(journal, *undoRecord);
    ASSERT_TRUE(redo);
    ASSERT_EQ(WriteSector(journal, *redo, Opener(redo->source), "tester").stage, WriteStage::Written);
    EXPECT_EQ(SectorOf(FileBytes(m_image), 9), changed);
}

TEST_F(UndoJournalTest, UndoRefusesAChangedSectorAndAnotherDriveAndTouchesNothing)
{
    CUndoJournal journal(Folder());
    ASSERT_EQ(WriteSector(journal, Request(5, Pattern(0x55)), Opener(Source()), "t").stage, WriteStage::Written);
    const CJournalRecord record = journal.RecordsOf(*DriveIdentity::Of(Source())).at(0);

    // Someone wrote the sector again meanwhile.
    std::vector<std::uint8_t> image = FileBytes(m_image);
    const std::vector<std::uint8_t> meanwhile = Pattern(0x77);
    // Sector 5 starts at byte 2560. The file is then rewritten in place with the same inode and
    // size, so the drive still matches and only the content of the sector can cause the refusal.
    std::copy(meanwhile.begin(), meanwhile.end(), image.begin() + 5 * kSectorBytes);
    WriteFile(m_image, image);
    // The record says the sector should now hold Pattern(0x55). It holds Pattern(0x77), so undoing
    // would destroy a write the journal knows nothing about.
    const CSectorWriteResult changed = WriteSector(journal, *UndoRequest(journal, record), Opener(Source()), "t");
    EXPECT_EQ(changed.stage, WriteStage::SectorChanged);
    EXPECT_EQ(changed.shaNow, Sha256::Hex(meanwhile));
    EXPECT_EQ(FileBytes(m_image), image);

    // The path now names another file (a copy has another inode).
    std::filesystem::rename(m_image, m_dir.Path() / "old.img");
    WriteFile(m_image, image);
    const CSectorWriteResult other = WriteSector(journal, *UndoRequest(journal, record), Opener(Source()), "t");
    // Sector 5 still holds the other bytes as well, so this result also shows that the wrong drive
    // is reported ahead of the changed sector.
    EXPECT_EQ(other.stage, WriteStage::WrongDrive);
    EXPECT_EQ(FileBytes(m_image), image);
    // Refusals leave no record behind.
    EXPECT_EQ(journal.RecordsOf(record.identity).size(), 1u);
}

TEST_F(UndoJournalTest, AJournalThatCannotBeWrittenStopsTheWrite)
{
    // The journal's folder is a file: nothing can be made under it.
    WriteFile((m_dir.Path() / "state").string(), {1});
    CUndoJournal journal(Folder());
    const CSectorWriteResult result = WriteSector(journal, Request(3, Pattern(0x33)), Opener(Source()), "t");
    EXPECT_EQ(result.stage, WriteStage::JournalFailed);
    EXPECT_EQ(result.error, ENOTDIR);
    // Without a stored copy of the old bytes there would be no way back, so the sector must be
    // left untouched.
    EXPECT_EQ(FileBytes(m_image), m_pristine);
}

// What names a drive: an image by its canonical path, inode and size (another file at the same
// path is another drive), a loop disk by what it shows, its partition by number and start on it.
TEST_F(UndoJournalTest, IdentitiesNameFilesDisksAndPartitionsByWhatSurvivesRenames)
{
    const std::filesystem::path link = m_dir.Path() / "link.img";
    std::filesystem::create_symlink(m_image, link);
    const std::optional<std::string> file = DriveIdentity::Of({m_image.string(), 0, 0});
    ASSERT_TRUE(file);
    EXPECT_EQ(DriveIdentity::Of({link.string(), 0, 0}), file) << "a link names the same file";
    EXPECT_NE(file->find("file path=" + std::filesystem::canonical(m_image).string() + " inode="), std::string::npos);
    EXPECT_NE(file->find(" size=32768"), std::string::npos) << *file;
    // A window inside the file is appended to the file's identity, so a partition in an image is a
    // different drive from the whole image.
    EXPECT_EQ(*DriveIdentity::Of({m_image.string(), 1024, 2048}), *file + " window=1024+2048");
    EXPECT_FALSE(DriveIdentity::Of({(m_dir.Path() / "missing.img").string(), 0, 0}));

    // The checks on plain files come first so that they also run without root.
    if (!Fixtures::IsRoot())
        GTEST_SKIP() << "loop devices need root";
    const std::string disk = (m_dir.Path() / "parts.img").string();
    std::string why;
    ASSERT_TRUE(Fixtures::MakePartitionedImage(disk, 8 << 20, Fixtures::TableType::Mbr,
                                               {{2048, 4096, "83"}, {6144, 8192, "83"}}, &why))
        << why;
    std::optional<Fixtures::CLoopDevice> loop = Fixtures::CLoopDevice::Attach(disk, "", true, &why);
    ASSERT_TRUE(loop) << why;
    const std::optional<std::string> whole = DriveIdentity::Of({loop->Path(), 0, 0});
    ASSERT_TRUE(whole);
    // The identity names the backing file and not the loop device's own path, whose number can
    // change from one attachment to the next. 8 << 20 gives the size 8388608.
    EXPECT_EQ(*whole, "disk loop=" + std::filesystem::canonical(disk).string() + " offset=0 size=8388608");
    const std::optional<std::string> second = DriveIdentity::Of({loop->PartitionPath(2), 0, 0});
    ASSERT_TRUE(second);
    // Without a udev database (containers), the number and start on the disk stand for PARTUUID.
    if (second->rfind("part partuuid=", 0) != 0)
        EXPECT_EQ(*second, "part number=2 start=6144 of " + *whole);
}

// A device that fails every write, and one that goes between the journal and the write: the
// journal says "write failed", and the image behind the device is as it was.
TEST_F(UndoJournalTest, FailingAndVanishingDevicesLeaveTheJournalAndTheDiskAgreeing)
{
    if (const auto why = Fixtures::CNbdDevice::Unavailable(true))
        GTEST_SKIP() << *why;
    // In the first case the server refuses writes only, so the old bytes can still be read and
    // filed. In the second it works normally until the callback stops it.
    const struct
    {
        const char* name;
        std::vector<std::string> filters;
        std::vector<std::string> parameters;
        bool vanish;
    } cases[] = {
        {"writes fail", {"error"}, {"error-pwrite=EIO", "error-pwrite-rate=100%"}, false},
        {"device gone", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the device, so it is destroyed after it and the device never outlives
        // its folder.
        Fixtures::CTempDir folder;
        Fixtures::CNbdDevice::Setup setup;
        // Both rounds serve the fixture's one image, so the second relies on the first having left
        // it pristine, which the last check of each round confirms.
        setup.parameters = {"file=" + m_image.string()};
        setup.parameters.insert(setup.parameters.end(), c.parameters.begin(), c.parameters.end());
        setup.filters = c.filters;
        // Makes the loop device bypass the page cache of what lies under it, so a write goes on to
        // the server instead of ending in memory.
        setup.loopOptions = "--direct-io=on";
        std::string why;
        const auto device = Fixtures::CNbdDevice::Start(folder.Path().string(), setup, &why);
        ASSERT_TRUE(device) << why;
        const CDriveSource source{device->DevicePath(), 0, 0};
        CUndoJournal journal(Folder());
        CSectorWriteRequest request = Request(7, Pattern(0xEE));
        request.source = source;
        const CSectorWriteResult result =
            WriteSector(journal, request, Opener(source), "t", [&](const std::string&) {
                if (c.vanish)
                    device->StopServer();
            });
        EXPECT_EQ(result.stage, WriteStage::WriteFailed);
        EXPECT_NE(result.error, 0);
        // An id shows that the record was filed before the write failed; without it there would be
        // nothing to look up.
        ASSERT_FALSE(result.id.empty());
        const std::optional<CJournalRecord> record = journal.Find(result.id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, JournalState::WriteFailed);
        // The old bytes stay retrievable after a failed write, when a caller may not know how much
        // of the sector reached the disk.
        EXPECT_EQ(journal.OldBytes(*record), SectorOf(m_pristine, 7));
        EXPECT_EQ(FileBytes(m_image), m_pristine);
    }
}

}  // namespace
