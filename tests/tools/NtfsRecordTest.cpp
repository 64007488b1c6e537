// The record parser on real records and on a table of corrupt records made from them.
// records/ holds FILE and INDX records copied from a volume made by mkntfs and filled
// through ntfs-3g (tests/fixtures/make-ntfs-files.sh): which names they hold is what that
// script wrote. The times of real volumes are checked against The Sleuth Kit in
// NtfsVolumeTest.
#include "platform/SectorDevice.h"
#include "support/MessageCapture.h"
#include "tools/ntfs/NtfsRecord.h"
#include "tools/ntfs/NtfsText.h"
#include "tools/NtfsTestRecords.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace NtfsTestRecords;

// Names in the order NameEntries() gives them, so the tests compare order as well as content. The
// dereference relies on NameEntries() returning only entries that hold a name.
std::vector<std::u16string> Names(const CNtfsRecordInfo& info)
{
    std::vector<std::u16string> names;
    for (const CNtfsEntry* entry : info.NameEntries())
        names.push_back(*entry->name);
    return names;
}

// Goes over info.entries, not NameEntries(), so collected attributes without a name count too,
// such as 0x50 and 0x80 in the table of real records.
std::vector<std::uint32_t> Types(const CNtfsRecordInfo& info)
{
    std::vector<std::uint32_t> types;
    for (const CNtfsEntry& entry : info.entries)
        types.push_back(entry.type);
    return types;
}

// Both names belong to one file, but their order is a property of the record: the 1024-byte record
// lists the long name first, the 4096-byte one the DOS name first.
const std::u16string kLongName = u"A long file name for the record reader.txt";
const std::u16string kDosName = u"ALONGF~1.TXT";

// The expected names of indx-small.bin, s01.txt to s30.txt. A higher `from` drops names at the
// front: SmallDirectoryNames(2) gives the 29 names left when only the first entry is rejected and
// the walk goes on.
std::vector<std::u16string> SmallDirectoryNames(int from = 1)
{
    std::vector<std::u16string> names;
    for (int n = from; n <= 30; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "s%02d.txt", n);
        // The iterator pair widens each ASCII char to a char16_t; std::u16string has no
        // constructor from a narrow string.
        names.emplace_back(name, name + std::char_traits<char>::length(name));
    }
    return names;
}

TEST(NtfsReaders, StayInsideTheBytes)
{
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Offset 6 is the last one where two bytes fit in eight. The low byte comes first: 0x07, 0x08
    // read as 0x0807.
    EXPECT_EQ(Ntfs::ReadU16(bytes, 6), 0x0807);
    EXPECT_EQ(Ntfs::ReadU32(bytes, 0), 0x04030201u);
    EXPECT_EQ(Ntfs::ReadU64(bytes, 0), 0x0807060504030201ull);
    // One byte further, each read would need a byte at index 8 and must give an empty result
    // instead of a partial value.
    EXPECT_FALSE(Ntfs::ReadU16(bytes, 7));
    EXPECT_FALSE(Ntfs::ReadU64(bytes, 1));
    EXPECT_FALSE(Ntfs::ReadU8(bytes, 8));
    // Guards the bounds check against wrapping: this offset plus 4 overflows to 2, so a test
    // written as offset + 4 <= size would pass.
    EXPECT_FALSE(Ntfs::ReadU32(bytes, std::numeric_limits<std::size_t>::max() - 1));
}

struct RealRecord
{
    const char* file;
    NtfsRecordType type;
    std::uint32_t sizeBytes;
    std::vector<std::u16string> names;
    std::vector<std::uint32_t> types;  // collected entries; empty: not checked
};

TEST(NtfsParse, RealRecordsGiveTheirNamesAndAttributes)
{
    // Names and types are expected in the order they are stored, so a parser that sorted or merged
    // entries would fail here.
    const RealRecord records[] = {
        {"file-long-and-dos-name.bin", kFileRecord, 1024, {kLongName, kDosName}, {0x30, 0x30, 0x50, 0x80}},
        {"file-4096-long-and-dos-name.bin", kFileRecord, 4096, {kDosName, kLongName}, {0x30, 0x30, 0x50, 0x80}},
        {"file-greek-cyrillic-japanese.bin", kFileRecord, 1024, {u"Ελληνικά файл 日本語.txt"}, {0x30, 0x50, 0x80}},
        {"file-two-hard-links.bin", kFileRecord, 1024, {u"link two.txt", u"link one.txt"}, {0x30, 0x30, 0x50, 0x80}},
        // $OBJECT_ID lies between $FILE_NAME and $SECURITY_DESCRIPTOR, then seven $DATA.
        {"file-object-id-and-streams.bin", kFileRecord, 1024, {u"streams.txt"},
         {0x30, 0x50, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
        // $INDEX_ROOT, $INDEX_ALLOCATION (non-resident) and $BITMAP follow, up to the end marker.
        {"file-directory-small.bin", kFileRecord, 1024, {u"small"}, {0x30, 0x50}},
        {"file-mft.bin", kFileRecord, 1024, {u"$MFT"}, {0x30, 0x80}},
        // Every stride's check word restored: "s10.txt" ends on the check word at 0x3FE.
        {"indx-small.bin", kIndexRecord, 4096, SmallDirectoryNames(), {}},
    };
    for (const RealRecord& record : records) {
        SCOPED_TRACE(record.file);
        const CNtfsRecordInfo info = Ntfs::ParseRecord(Read(record.file));
        EXPECT_EQ(info.type, record.type);
        EXPECT_EQ(info.sizeBytes, record.sizeBytes);
        EXPECT_FALSE(info.fixupMismatch);
        EXPECT_FALSE(info.damaged);
        EXPECT_EQ(Names(info), record.names);
        // The index record leaves `types` empty, so only its names are compared.
        if (!record.types.empty()) {
            EXPECT_EQ(Types(info), record.types);
        }
        // The header times come from $STANDARD_INFORMATION, which an index record does not have.
        // So there both the first file name and every header time must be empty, not zero.
        if (record.type == kFileRecord) {
            EXPECT_EQ(info.FirstFileName(), record.names.front());
            for (const auto& time : info.headerTimes)
                EXPECT_TRUE(time.has_value());
        } else {
            EXPECT_FALSE(info.FirstFileName());
            for (const auto& time : info.headerTimes)
                EXPECT_FALSE(time.has_value());
        }
        // Holds for both kinds of record: an index entry's key is itself a $FILE_NAME value, with
        // its own four times.
        for (const CNtfsEntry* entry : info.NameEntries())
            for (const auto& time : entry->times)
                EXPECT_TRUE(time.has_value());
    }
}

// The record in the oldest layout, as the first NTFS versions wrote it: the update sequence
// at 0x2A, the first attribute at 0x30, so $STANDARD_INFORMATION's times lie at 0x48 and the
// next attribute at 0x78. The fix-up is undone, the attributes moved 8 bytes down, and the
// check words put back.
Bytes OldLayout(const Bytes& record)
{
    Bytes bytes = record;
    // Saved first, because the move below overwrites the array at 0x30 that holds it.
    const std::uint16_t sequenceNumber = *Ntfs::ReadU16(bytes, 0x30);
    // Puts the real last words of both strides back, from 0x32 to 0x1FE and from 0x34 to 0x3FE.
    // This must come before the move, which shifts the word at 0x1FE to 0x1F6, where no fix-up
    // would repair it. The bound of 3 fits a record of two strides, 1024 bytes.
    for (std::size_t i = 1; i < 3; ++i)
        Put16(bytes, i * 512 - 2, *Ntfs::ReadU16(bytes, 0x30 + 2 * i));
    // The ranges overlap, which std::copy allows here because the destination starts before the
    // source.
    std::copy(bytes.begin() + 0x38, bytes.end(), bytes.begin() + 0x30);
    Put16(bytes, 0x04, 0x2A);
    Put16(bytes, 0x14, 0x30);
    // The bytes in use are counted from the start of the record, so they shrink by the same 8
    // bytes as the attributes moved.
    Put32(bytes, 0x18, *Ntfs::ReadU32(bytes, 0x18) - 8);
    // The array now takes three words, 0x2A to 0x2F, and ends exactly where the first attribute
    // begins.
    Put16(bytes, 0x2A, sequenceNumber);
    for (std::size_t i = 1; i < 3; ++i) {
        // The word now at the stride's end has to be saved in the array before the next line
        // replaces it with the sequence number.
        Put16(bytes, 0x2A + 2 * i, *Ntfs::ReadU16(bytes, i * 512 - 2));
        Put16(bytes, i * 512 - 2, sequenceNumber);
    }
    return bytes;
}

TEST(NtfsParse, OldLayoutReadsTheSameNamesAndTimes)
{
    const Bytes current = Read("file-long-and-dos-name.bin");
    const Bytes old = OldLayout(current);
    // Checks the helper before the parser: if the move had gone wrong, the comparisons below would
    // say nothing about the old layout. The times were at 0x38 + 0x18 = 0x50 and are now at 0x30 +
    // 0x18 = 0x48.
    ASSERT_EQ(Ntfs::ReadU64(old, 0x48), Ntfs::ReadU64(current, 0x50));
    ASSERT_EQ(Ntfs::ReadU32(old, 0x78), Ntfs::kFileName);
    const CNtfsRecordInfo a = Ntfs::ParseRecord(current);
    const CNtfsRecordInfo b = Ntfs::ParseRecord(old);
    EXPECT_FALSE(b.fixupMismatch);
    EXPECT_FALSE(b.damaged);
    EXPECT_EQ(Names(b), Names(a));
    EXPECT_EQ(b.headerTimes, a.headerTimes);
    EXPECT_EQ(b.entries.front().times, a.entries.front().times);
}

TEST(NtfsParse, IndexWalkStopsAtTheEndEntryNotInTheSlack)
{
    // This node was split: stale entries lie after its end entry, inside the allocated bytes.
    const CNtfsRecordInfo info = Ntfs::ParseRecord(Read("indx-large.bin"));
    ASSERT_EQ(info.NameEntries().size(), 16u);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    for (const std::u16string& name : Names(info))
        EXPECT_EQ(name.rfind(u"file number ", 0), 0u);
    // As many entries as names: neither the end entry nor a stale one was collected without a
    // name.
    EXPECT_EQ(info.entries.size(), 16u);
}

// One way to damage a good record and what the parser must still report. `damaged` stands for a
// broken structure and `fixupMismatch` for a wrong check word; the fix-up cases set the second
// without the first and keep all names.
struct CorruptCase
{
    const char* what;
    const char* file;
    // Changes the bytes in place, before parsing. The fix-up has not been undone at that point, so
    // offsets are those of the record as stored.
    std::function<void(Bytes&)> damage;
    // False where the update sequence fields in the header cannot be right; then no names are
    // expected, and neither flag is set.
    bool isRecord;
    bool damaged;
    bool fixupMismatch;
    std::vector<std::u16string> names;
};

// Two outcomes matter in the table. A bad length of an attribute or index entry ends the walk,
// since the next one cannot be found: only names before it remain. A bad value inside a sound
// attribute or entry costs just that name: with the long name broken, the DOS name is still
// listed.
TEST(NtfsParse, CorruptRecordsNeverReadOutsideAndKeepWhatCameBefore)
{
    // Two values are picked for arithmetic. Length 0xFFFFFFF8 added to 0x130 in 32 bits gives
    // 0x128, a step backwards that a plain bounds check would accept. Update sequence count 9
    // claims 8 x 512 = 4096 bytes, but the file has 1024.
    const char* file = "file-long-and-dos-name.bin";
    // The index offsets at 0x18 and 0x1C count from 0x18, not from the start of the record. So
    // 0xB68 bytes in use end at 0x18 + 0xB68 = 0xB80, just before the end entry: all 30 names are
    // read, yet the missing end makes the record damaged.
    const char* index = "indx-small.bin";
    // Offsets in file-long-and-dos-name.bin: $STANDARD_INFORMATION at 0x38, $FILE_NAME (long
    // name) at 0x80 with its value at 0x98, $FILE_NAME (DOS name) at 0x130, end at 0x230.
    // In indx-small.bin: entries of 0x60 bytes from 0x40, the end entry at 0xB80.
    const CorruptCase cases[] = {
        {"intact", file, [](Bytes&) {}, true, false, false, {kLongName, kDosName}},
        {"zero attribute length", file, [](Bytes& b) { Put32(b, 0x130 + 4, 0); }, true, true, false, {kLongName}},
        {"attribute length shorter than a header", file, [](Bytes& b) { Put32(b, 0x130 + 4, 8); }, true, true, false,
         {kLongName}},
        {"oversized attribute length", file, [](Bytes& b) { Put32(b, 0x130 + 4, 0x10000); }, true, true, false,
         {kLongName}},
        {"attribute length wrapping 32 bits", file, [](Bytes& b) { Put32(b, 0x130 + 4, 0xFFFFFFF8); }, true, true,
         false, {kLongName}},
        {"first attribute offset past the record", file, [](Bytes& b) { Put16(b, 0x14, 0x400); }, true, true, false,
         {}},
        {"first attribute offset in the last bytes", file, [](Bytes& b) { Put16(b, 0x14, 0x3FE); }, true, true, false,
         {}},
        {"no end marker", file, [](Bytes& b) { Put32(b, 0x230, 0x100); }, true, true, false, {kLongName, kDosName}},
        {"name length past the attribute", file, [](Bytes& b) { b[0x98 + 0x40] = 0xFF; }, true, true, false,
         {kDosName}},
        {"value offset past the attribute", file, [](Bytes& b) { Put16(b, 0x80 + 0x14, 0xF0); }, true, true, false,
         {kDosName}},
        {"value length past the attribute", file, [](Bytes& b) { Put32(b, 0x80 + 0x10, 0x1000); }, true, true, false,
         {kDosName}},
        {"update sequence count 0", file, [](Bytes& b) { Put16(b, 6, 0); }, false, false, false, {}},
        {"update sequence count 1", file, [](Bytes& b) { Put16(b, 6, 1); }, false, false, false, {}},
        {"update sequence count beyond the bytes", file, [](Bytes& b) { Put16(b, 6, 9); }, false, false, false, {}},
        {"update sequence array past the first stride", file, [](Bytes& b) { Put16(b, 4, 0x1FC); }, false, false,
         false, {}},
        {"odd update sequence offset", file, [](Bytes& b) { Put16(b, 4, 0x31); }, false, false, false, {}},
        {"fix-up mismatch", file, [](Bytes& b) { b[0x3FE] ^= 0xFF; }, true, false, true, {kLongName, kDosName}},
        {"index first entry offset past the record", index, [](Bytes& b) { Put32(b, 0x18, 0x10000); }, true, true,
         false, {}},
        {"index bytes in use past the record", index, [](Bytes& b) { Put32(b, 0x1C, 0x10000); }, true, true, false,
         SmallDirectoryNames()},
        {"index bytes in use before the end entry", index, [](Bytes& b) { Put32(b, 0x1C, 0xB68); }, true, true, false,
         SmallDirectoryNames()},
        {"index entry length zero", index, [](Bytes& b) { Put16(b, 0x40 + 8, 0); }, true, true, false, {}},
        {"index entry length past the bytes in use", index, [](Bytes& b) { Put16(b, 0xA0 + 8, 0x2000); }, true, true,
         false, {u"s01.txt"}},
        {"index key length past its entry", index, [](Bytes& b) { Put16(b, 0x40 + 0x0A, 0x100); }, true, true, false,
         SmallDirectoryNames(2)},
        {"index name length past the key", index, [](Bytes& b) { b[0x40 + 0x10 + 0x40] = 0xFF; }, true, true, false,
         SmallDirectoryNames(2)},
        {"index fix-up mismatch", index, [](Bytes& b) { b[0xFFE] ^= 0x01; }, true, false, true, SmallDirectoryNames()},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew for each case, so damage never adds up.
        Bytes bytes = Read(c.file);
        // Read gives no bytes when the file cannot be opened, and some of the damage functions
        // index without a bounds check, so this must stop the test first.
        ASSERT_FALSE(bytes.empty());
        c.damage(bytes);
        const CNtfsRecordInfo info = Ntfs::ParseRecord(bytes);
        EXPECT_EQ(info.IsRecord(), c.isRecord);
        EXPECT_EQ(info.damaged, c.damaged);
        EXPECT_EQ(info.fixupMismatch, c.fixupMismatch);
        EXPECT_EQ(Names(info), c.names);
    }
}

TEST(NtfsParse, RecordSizeComesFromTheUpdateSequenceCount)
{
    // One sector is enough: the size is worked out from the header alone, even when the record is
    // far longer than the bytes given.
    Bytes sector(512, 0);
    std::copy_n("FILE", 4, sector.begin());
    Put16(sector, 4, 0x30);
    // The count includes the sequence number itself, so the size is (count - 1) x 512: 3 gives
    // 1024. The upper limit is the first stride's check word at 0x1FE: from 0x30, 0xE7 words end
    // exactly there, while 0xE8 would run over it.
    const std::pair<std::uint16_t, std::optional<std::uint32_t>> counts[] = {
        {0, std::nullopt}, {1, std::nullopt}, {2, 512}, {3, 1024}, {9, 4096}, {0xE7, 0xE6 * 512}, {0xE8, std::nullopt}};
    for (const auto& [count, size] : counts) {
        Put16(sector, 6, count);
        EXPECT_EQ(Ntfs::RecordSizeBytes(sector), size) << count;
    }
    std::copy_n("FILX", 4, sector.begin());
    EXPECT_FALSE(Ntfs::RecordSizeBytes(sector));
    EXPECT_EQ(Ntfs::RecordSectors(1024, 512), 2u);
    // Rounded up: a record smaller than a sector still takes one.
    EXPECT_EQ(Ntfs::RecordSectors(1024, 4096), 1u);
    EXPECT_EQ(Ntfs::RecordSectors(4096, 512), 8u);
}

// An image file holding `record` at `sector`, `sectorsAfter` sectors of zeros behind it.
std::string WriteImage(const QTemporaryDir& dir, const Bytes& record, std::uint64_t sector, std::size_t bytesAfter)
{
    // The name is fixed and the file truncated, so a second call with the same directory replaces
    // the image.
    const std::string path = dir.filePath(QStringLiteral("records.img")).toStdString();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const Bytes before(sector * 512, 0);
    file.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    file.write(reinterpret_cast<const char*>(record.data()),
               static_cast<std::streamsize>(std::min(record.size(), record.size() + bytesAfter)));
    // `bytesAfter` counts bytes: 512 adds one sector, 0 ends the image with the record.
    const Bytes after(bytesAfter, 0);
    file.write(reinterpret_cast<const char*>(after.data()), static_cast<std::streamsize>(after.size()));
    // The stream is flushed and closed as the function returns, so the caller opens a complete
    // image.
    return path;
}

TEST(NtfsLoad, ReadsTheWholeRecordAndTellsNoRecordFromUnreadable)
{
    const QTemporaryDir dir;
    const Bytes record = Read("file-long-and-dos-name.bin");
    // The image has 103 sectors: zeros in 0 to 99, the record in 100 and 101, and zeros in 102.
    // Sector 103 is the first one past the end.
    const std::string path = WriteImage(dir, record, 100, 512);
    COpenResult deviceOpened = CSectorDevice::Open(CDriveSource{path}, DeviceAccess::Read);
    ASSERT_TRUE(deviceOpened);
    const std::unique_ptr<CSectorDevice> device = std::move(*deviceOpened);

    const Ntfs::CRecordLoad load = Ntfs::LoadRecord(*device, 512, 100);
    ASSERT_EQ(load.status, Ntfs::LoadStatus::Loaded);
    EXPECT_EQ(load.firstSector, 100u);
    EXPECT_EQ(load.LastSector(), 101u);
    EXPECT_EQ(Names(load.info), (std::vector<std::u16string>{kLongName, kDosName}));
    EXPECT_EQ(NtfsText::RecordLines(load).section(QLatin1Char('\n'), 0, 0), QStringLiteral("Sectors: 100 - 101"));

    // The sector already shown is probed without a read; only a record costs one.
    const Bytes zeros(512, 0);
    // The fourth argument stands in for the sector's content; without it, as in the next line, the
    // sector is read. Sector 101 is the second half of the record and has no signature, so both
    // ways agree.
    EXPECT_EQ(Ntfs::LoadRecord(*device, 512, 101, zeros).status, Ntfs::LoadStatus::NoRecord);
    EXPECT_EQ(Ntfs::LoadRecord(*device, 512, 101).status, Ntfs::LoadStatus::NoRecord);
    // Must exist before the failing load, whose message it collects.
    const CMessageCapture log;
    const Ntfs::CRecordLoad pastEnd = Ntfs::LoadRecord(*device, 512, 103);
    EXPECT_EQ(pastEnd.status, Ntfs::LoadStatus::Unreadable);
    EXPECT_EQ(pastEnd.error, ENXIO);
    // The byte offset is 103 x 512 = 52736. The text and number of the error are those Linux gives
    // for ENXIO.
    EXPECT_EQ(log.Texts("sectorix.tools"),
              QStringList{QStringLiteral("cannot read %1 at byte 52736, 512 bytes: No such device or address (errno 6)")
                              .arg(QString::fromStdString(path))});
}

TEST(NtfsLoad, RecordRunningPastTheEndOfTheDeviceIsNoRecord)
{
    const QTemporaryDir dir;
    Bytes record = Read("file-long-and-dos-name.bin");
    // Keeps the header, whose update sequence count still promises 1024 bytes, but drops the
    // second half. With nothing written behind it, the image ends after sector 10.
    record.resize(512);
    const std::string path = WriteImage(dir, record, 10, 0);
    COpenResult deviceOpened = CSectorDevice::Open(CDriveSource{path}, DeviceAccess::Read);
    ASSERT_TRUE(deviceOpened);
    const std::unique_ptr<CSectorDevice> device = std::move(*deviceOpened);
    // Sector 10 itself can be read, so the result is NoRecord, unlike the Unreadable of a start
    // sector past the end.
    EXPECT_EQ(Ntfs::LoadRecord(*device, 512, 10).status, Ntfs::LoadStatus::NoRecord);
}

TEST(NtfsTime, ScriptTextAndItsLimits)
{
    // A FILETIME counts steps of 100 ns from 1601, hence the seven fraction digits: one step is
    // .0000001 and 1234567 steps are .1234567.
    EXPECT_EQ(Ntfs::FileTimeIsoText(0), "1601-01-01 00:00:00.0000000");
    EXPECT_EQ(Ntfs::FileTimeIsoText(1), "1601-01-01 00:00:00.0000001");
    EXPECT_EQ(Ntfs::FileTimeIsoText(FileTimeFromDate("2026-01-15 10:00:00") + 1234567),
              "2026-01-15 10:00:00.1234567");
    // 2000 is a leap year although it is divisible by 100, because 400 divides it too.
    EXPECT_EQ(Ntfs::FileTimeIsoText(FileTimeFromDate("2000-02-29 23:59:59")), "2000-02-29 23:59:59.0000000");
    // The last step of the year 30827, the highest year a Windows SYSTEMTIME allows. One step more
    // must give no text rather than a wrong date.
    const std::uint64_t last = FileTimeFromDate("30827-12-31 23:59:59") + 9999999;
    EXPECT_EQ(Ntfs::FileTimeIsoText(last), "30827-12-31 23:59:59.9999999");
    EXPECT_FALSE(Ntfs::FileTimeIsoText(last + 1));
    EXPECT_FALSE(Ntfs::FileTimeIsoText(std::numeric_limits<std::uint64_t>::max()));
}

TEST(NtfsTime, DialogTextIsTheLocaleShortDateWithFourDigitYears)
{
    // Day and month differ and are both below 10, so the text shows their order and whether the
    // locale pads with zeros: 3/4 in the United States, 04/03 in France.
    const std::uint64_t time = FileTimeFromDate("2001-03-04 05:06:07");
    EXPECT_EQ(NtfsText::FileTime(0, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("1/1/1601 00:00:00"));
    EXPECT_EQ(NtfsText::FileTime(time, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("3/4/2001 05:06:07"));
    EXPECT_EQ(NtfsText::FileTime(time, QLocale(QLocale::French, QLocale::France)),
              QStringLiteral("04/03/2001 05:06:07"));
    // A missing time and one beyond the range of the calendar share this text.
    EXPECT_EQ(NtfsText::FileTime(std::nullopt, QLocale::c()), QStringLiteral("Unknow"));
    EXPECT_EQ(NtfsText::FileTime(std::numeric_limits<std::uint64_t>::max(), QLocale::c()), QStringLiteral("Unknow"));
}

TEST(NtfsText, NamesAreOneLineOfPlainText)
{
    const std::pair<std::u16string, std::u16string> names[] = {
        {u"plain.txt", u"plain.txt"},
        {u"two\nlines", u"two\u240Alines"},
        {u"tab\tand\x7F", u"tab\u2409and\u2421"},
        {u"\U0001F600 pair", u"\U0001F600 pair"},
        {std::u16string{u'a', char16_t(0xD800), u'b'}, u"a\uFFFDb"},
        {std::u16string{char16_t(0xDC00)}, u"\uFFFD"},
        {std::u16string{u'c', char16_t(0x85)}, u"c\uFFFD"},
        {u"<b>not bold<", u"<b>not bold<"},
    };
    for (const auto& [name, shown] : names)
        EXPECT_EQ(Ntfs::DisplayName(name), shown);
}

}  // namespace
