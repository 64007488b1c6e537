// The search scan over sectors held in memory. Hit tables are written as markup: the
// sectors as text ('|' between sectors, each padded with '_' to the sector size; \x escapes
// for bytes beyond ASCII) and under them the expected hit starts: 'a' an 8-bit hit, 'u' a
// UTF-16 hit, 'b' both. Every case runs with several block sizes and reader threads, so that
// hits meet block edges as well as sector edges and blocks finish out of order.
#include "tools/find/FindScan.h"
#include "tools/ntfs/NtfsRecordType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

// Runs FindScan over small images and compares hits, progress and result with lists worked out
// separately. SplitSectors and Bytes turn markup into an image, MemoryReader serves it as a device
// that can have bad sectors or an early end, and Scan collects what the callbacks deliver. HitsOf
// lists the marked hits in delivery order, so comparing the lists checks order as well as content.
// The last test replaces markup with seeded random sectors and a simple byte-by-byte search.
// PrintTo stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent
// lookup and prints a hit as, say, 7:33u.
inline void PrintTo(const CFindHit& hit, std::ostream* out)
{
    *out << hit.sector << ":" << (hit.offset & ~kUnicodeHitBit) << (hit.offset & kUnicodeHitBit ? "u" : "a");
}

namespace {

// Kept tiny so that short patterns reach across sector edges and a whole sector fits in a few
// characters of markup. Offsets inside a sector run from 0 to 15.
constexpr std::uint32_t kSector = 16;
// Blocks of one, two and three sectors and a large one, each handed to reader threads that
// finish in any order, and the whole scan on the calling thread (one block).
const CFindScanShape kShapes[] = {
    {kSector, 1}, {kSector, 3}, {2 * kSector, 2}, {3 * kSector, 4}, {std::size_t(4) << 20, 0}, {std::size_t(1) << 30, 1}};

std::string Describe(const CFindScanShape& shape)
{
    return "block " + std::to_string(shape.blockBytes) + ", readers " + std::to_string(shape.readers);
}

std::vector<std::string> SplitSectors(const std::string& markup, char pad)
{
    // Starts with one empty sector, so markup without a '|' gives one sector and each '|' adds one
    // more, even at the end.
    std::vector<std::string> sectors(1);
    for (char c : markup) {
        if (c == '|')
            sectors.emplace_back();
        else
            sectors.back() += c;
    }
    for (std::string& sector : sectors) {
        // A non-fatal check, since the fatal ones can't be used in a function that returns a
        // value. It has to come before the resize, which would cut a sector that is too long
        // without a word.
        EXPECT_LE(sector.size(), kSector) << "sector too long in markup: " << sector;
        sector.resize(kSector, pad);
    }
    return sectors;
}

// The image length is always a whole number of sectors, at least one, which Scan relies on when it
// works out the last sector.
std::vector<std::uint8_t> Bytes(const std::string& markup)
{
    std::vector<std::uint8_t> image;
    for (const std::string& sector : SplitSectors(markup, '_'))
        image.insert(image.end(), sector.begin(), sector.end());
    return image;
}

// Hits in the order the scan must give them: by sector, the 8-bit ones before the UTF-16
// ones, each by offset.
std::vector<CFindHit> HitsOf(const std::string& marks)
{
    std::vector<CFindHit> hits;
    // Padded with blanks, which aren't marks, so a line of marks may end after its last hit.
    const std::vector<std::string> sectors = SplitSectors(marks, ' ');
    for (std::size_t s = 0; s < sectors.size(); ++s) {
        // One pass over the sector for each kind gives the order by kind and then by offset. A 'b'
        // is met in both passes: at offset 3 it yields 3 in the first and 3 with kUnicodeHitBit
        // set in the second.
        for (char kind : {'a', 'u'}) {
            for (std::uint32_t p = 0; p < kSector; ++p) {
                const char mark = sectors[s][p];
                if (mark == kind || (mark == 'b'))
                    hits.push_back({s, kind == 'u' ? p | kUnicodeHitBit : p});
            }
        }
    }
    return hits;
}

SectorReader MemoryReader(const std::vector<std::uint8_t>& image, std::set<std::uint64_t> badSectors = {},
                          bool failWholeBlock = true)
{
    // The image is captured by reference and must outlive the reader, while the set of bad sectors
    // is copied. The lambda changes nothing it has captured, so several reader threads may call it
    // at the same time.
    return [&image, badSectors, failWholeBlock](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        IoResult result{offset, buffer.size(), 0, 0};
        // A read that starts at or past the end fails with ENXIO and no bytes. One that starts
        // before the end and runs past it is cut short without an error.
        if (offset >= image.size()) {
            result.error = ENXIO;
            return result;
        }
        std::size_t length = std::min<std::size_t>(buffer.size(), image.size() - offset);
        // Expects offsets on a sector boundary. The first bad sector within the read decides the
        // outcome.
        for (std::uint64_t s = offset / kSector; s < (offset + length) / kSector; ++s) {
            if (badSectors.count(s)) {
                result.error = EIO;
                // Either nothing is given or just the sectors before the bad one. For a read of 48
                // bytes at offset 0 with sector 2 bad, that is 0 or 32 bytes, with EIO in both
                // cases.
                length = failWholeBlock ? 0 : (s * kSector - offset);
                break;
            }
        }
        std::memcpy(buffer.data(), image.data() + offset, length);
        result.bytes = length;
        return result;
    };
}

struct ScanRun
{
    std::vector<CFindHit> hits;
    // Pairs of the sector's index, counted from the start of the range, and the percentage
    // reported there.
    std::vector<std::pair<std::uint64_t, unsigned>> progress;
    CFindScanResult result;
};

ScanRun Scan(const std::vector<std::uint8_t>& image, const CFindPattern& pattern, const CFindScanShape& shape,
         std::optional<CSectorRange> range = std::nullopt, const SectorReader& reader = {})
{
    ScanRun run;
    CFindCallbacks callbacks;
    // Returning true lets the scan go on. The lists are filled without a lock, which relies on
    // FindScan never running two callbacks at the same time.
    callbacks.hit = [&](const CFindHit& hit) { run.hits.push_back(hit); return true; };
    callbacks.progress = [&](std::uint64_t index, unsigned percent) { run.progress.emplace_back(index, percent); };
    // Ranges include their last sector, hence the minus one. The image must hold at least one
    // sector, or the subtraction would wrap round.
    const CSectorRange whole{0, image.size() / kSector - 1};
    run.result = FindScan(reader ? reader : MemoryReader(image), kSector, range.value_or(whole), pattern, callbacks,
                          shape);
    return run;
}

// Builds a pattern for a text search and leaves searchType at its default. The two forms are given
// separately, so a case can leave the one its text mode doesn't use empty.
CFindPattern Data(const std::string& ascii, std::u16string unicode, std::uint8_t textMode, bool ignoreCase = false,
                  std::uint8_t recordFilter = 0)
{
    CFindPattern pattern;
    pattern.ascii.assign(ascii.begin(), ascii.end());
    pattern.unicode.assign(unicode.begin(), unicode.end());
    pattern.textMode = textMode;
    pattern.ignoreCase = ignoreCase;
    pattern.recordFilter = recordFilter;
    return pattern;
}

std::string Utf16(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        // Low byte first, as the scan expects UTF-16 on the disk: "AB" becomes 41 00 42 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

struct MarkupCase
{
    const char* name;
    CFindPattern pattern;
    // A std::string and not a char pointer, because UTF-16 text contains zero bytes that would end
    // a C string.
    std::string sectors;
    // Lines up with the sectors character by character; a hit is marked where it starts, in the
    // sector where it starts.
    std::string marks;
};

TEST(FindScan, FindsWhatTheMarkupMarks)
{
    using namespace std::string_literals;
    // The overlap cases show that the scan moves on by one byte: "aab" in "aaab" is found at 1
    // after a partial match at 0, and "aa" in "aaaa" at 0, 1 and 2. In the edge cases a hit
    // belongs to the sector of its first byte, and the UTF-16 one splits even the unit of 'y'
    // between two sectors. In the folding cases the last candidate differs in one character and
    // must not match.
    const MarkupCase cases[] = {
        {"overlap aab in aaab", Data("aab", u"", kTextAscii),
         "aaab",
         " a  "},
        {"overlap aa in aaaa", Data("aa", u"", kTextAscii),
         "aaaa",
         "aaa "},
        {"exact case only", Data("Ab", u"", kTextAscii),
         "ab Ab AB aB",
         "   a       "},
        {"UTF-16 at odd and even offsets", Data("", u"AB", kTextUnicode),
         "x"s + Utf16(u"AB") + "_" + Utf16(u"AB"),
         " u    u    "},
        {"both passes, 8-bit first in a sector", Data("ok", u"ok", kTextBoth),
         Utf16(u"ok") + "ok|ok",
         "u   a|a "},
        {"across a sector edge, inside the range", Data("hello", u"", kTextAscii),
         "_____________hel|lo_hello",
         "             a  |   a    "},
        {"UTF-16 across a sector edge", Data("", u"xyz", kTextUnicode),
         "_____________x\0y|\0z\0"s,
         "             u  |   "},
        {"Windows-1252 folding: \xE9/\xC9, \xFF/\x9F, \x9C/\x8C", Data("\xE9t\xFF\x9C", u"", kTextAscii, true),
         "\xC9T\x9F\x8C \xE9t\xFF\x9C|\xC9T\xFF\x9C \xE9t\xFFo",
         "a    a   |a        "},
        {"UTF-16 folding: \u00E9/\u00C9, \u00FF/\u0178, \u03C3/\u03A3/\u03C2", Data("", u"\u00E9\u00FF\u03C3", kTextUnicode, true),
         Utf16(u"\u00C9\u0178\u03A3") + "_" + Utf16(u"\u00E9\u00FF\u03C2") + "|" + Utf16(u"\u00E9\u00FF\u03C1"),
         "u      u     |      "},
        {"8-bit folding finds mixed case in both passes", Data("mixed", u"mixed", kTextBoth, true),
         "MiXeD|" + Utf16(u"mIxEd"),
         "a    |u         "},
    };
    for (const MarkupCase& c : cases) {
        for (const CFindScanShape& shape : kShapes) {
            const ScanRun run = Scan(Bytes(c.sectors), c.pattern, shape);
            EXPECT_EQ(run.hits, HitsOf(c.marks)) << c.name << ", " << Describe(shape);
            EXPECT_EQ(run.result.unreadableSectors, 0u);
        }
    }
}

TEST(FindScan, AHitRunningPastTheRangeEndIsNotReported)
{
    // Sector 0 ends with "hell" at offset 12 and sector 1 begins with the missing "o".
    const std::vector<std::uint8_t> image = Bytes("he_he_______hell|o_____he");
    for (const CFindScanShape& shape : kShapes) {
        // The hit starts inside the range but its last byte lies outside, so it isn't reported.
        // With sector 1 included it is, at 12 of sector 0.
        const ScanRun first = Scan(image, Data("hello", u"", kTextAscii), shape, CSectorRange{0, 0});
        EXPECT_TRUE(first.hits.empty()) << Describe(shape);
        const ScanRun both = Scan(image, Data("hello", u"", kTextAscii), shape, CSectorRange{0, 1});
        EXPECT_EQ(both.hits, (std::vector<CFindHit>{{0, 12}})) << Describe(shape);
        const ScanRun second = Scan(image, Data("he", u"", kTextAscii), shape, CSectorRange{1, 1});
        // Only sector 1 is searched, yet the hit carries sector number 1 and not 0: hits are
        // numbered from the start of the device, not of the range.
        EXPECT_EQ(second.hits, (std::vector<CFindHit>{{1, 6}})) << Describe(shape);
    }
}

TEST(FindScan, RecordFilterSearchesOnlyRecordSectorsPastTheirFirstFiveBytes)
{
    // In the first sector "ab" stands at 4 and 7. With a filter only the one at 7 counts, because
    // hits must start at offset 5 or later; without a filter both do. Likewise the INDX sector has
    // hits at 4 and 6, of which only the 6 remains.
    const std::string sectors = "FILEab_ab|xxab_ab|INDXabab|FILE_____ab|ab";
    const struct { std::uint8_t filter; const char* marks; } cases[] = {
        {1, "       a |       |        |         a |  "},
        {2, "         |       |      a |           |  "},
        {0, "    a  a |  a  a |    a a |         a |a "},
    };
    for (const auto& c : cases) {
        for (const CFindScanShape& shape : kShapes) {
            const ScanRun run = Scan(Bytes(sectors), Data("ab", u"", kTextAscii, false, c.filter), shape);
            EXPECT_EQ(run.hits, HitsOf(c.marks)) << "filter " << int(c.filter) << ", " << Describe(shape);
        }
    }
    // The window of a record sector still runs into the next sector.
    const ScanRun across = Scan(Bytes("FILE__________ab|cd"), Data("abcd", u"", kTextAscii, false, 1), CFindScanShape{kSector});
    // The following sector isn't a record itself, but the filter applies to the sector where a hit
    // starts, not to the one it runs into.
    EXPECT_EQ(across.hits, (std::vector<CFindHit>{{0, 14}}));
}

TEST(FindScan, RecordSearchReportsEachRecordSectorOnceAtOffsetZero)
{
    // The signature must stand complete, in capitals and at byte 0. So "xFILE", "FIL" and "indx"
    // don't count, which leaves sectors 0 and 3 as file records and sector 2 as an index record.
    const std::vector<std::uint8_t> image = Bytes("FILE0|xFILE|INDX|FILE|FIL|indx");
    for (std::uint8_t type : {std::uint8_t(kSearchFileRecords), std::uint8_t(kSearchIndexRecords)}) {
        // No text is set: a record search goes by the signature alone.
        CFindPattern pattern;
        pattern.searchType = type;
        const std::vector<CFindHit> expected = type == kSearchFileRecords
            ? std::vector<CFindHit>{{0, 0}, {3, 0}} : std::vector<CFindHit>{{2, 0}};
        for (const CFindScanShape& shape : kShapes)
            EXPECT_EQ(Scan(image, pattern, shape).hits, expected) << int(type) << ", " << Describe(shape);
        // Leaving out sector 0 drops one file record, so one sector of each type remains, 3 for
        // files and 2 for indexes.
        EXPECT_EQ(Scan(image, pattern, CFindScanShape{kSector}, CSectorRange{1, 5}).hits.size(), type == kSearchFileRecords ? 1u : 1u);
    }
}

TEST(FindScan, RangesFollowTheDirection)
{
    struct Case { int direction; std::uint8_t type; std::uint64_t current; std::uint64_t first, last; };
    // On a device of 100 sectors, +1 runs from the current sector to 99, -1 covers 0 up to the
    // current one, and 0 is the current sector alone. Record searches ignore the direction and run
    // from the current sector to the end. A current sector past the end, such as 150, is brought
    // back to 99.
    const Case cases[] = {
        {+1, kSearchData, 5, 5, 99}, {-1, kSearchData, 5, 0, 5}, {0, kSearchData, 5, 5, 5},
        {-1, kSearchData, 0, 0, 0}, {+1, kSearchData, 99, 99, 99},
        {-1, kSearchFileRecords, 5, 5, 99}, {0, kSearchIndexRecords, 5, 5, 99},
        {+1, kSearchData, 150, 99, 99},
    };
    for (const Case& c : cases) {
        const auto range = FindRange(c.direction, c.type, c.current, 100);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->first, c.first) << c.direction << " " << int(c.type) << " " << c.current;
        EXPECT_EQ(range->last, c.last) << c.direction << " " << int(c.type) << " " << c.current;
    }
    // A device without sectors has no valid inclusive range, so an empty optional comes back.
    EXPECT_FALSE(FindRange(+1, kSearchData, 0, 0));
}

TEST(FindScan, ProgressComesOncePerPercentageBeforeTheSectorsHits)
{
    // Three sectors make one percent, so most sectors must pass without a report.
    std::vector<std::uint8_t> image(300 * kSector, '_');
    std::memcpy(image.data() + 150 * kSector + 3, "key", 3);
    for (const CFindScanShape& shape : kShapes) {
        std::vector<std::string> events;
        CFindCallbacks callbacks;
        callbacks.hit = [&](const CFindHit& hit) { events.push_back("hit " + std::to_string(hit.sector)); return true; };
        unsigned last = 0;
        std::size_t count = 0;
        callbacks.progress = [&](std::uint64_t index, unsigned percent) {
            // The first report is 0 percent and has no predecessor to compare with.
            if (count++ > 0) {
                EXPECT_GT(percent, last);
            }
            // Sent at the first sector of each percentage.
            EXPECT_EQ(percent, (index + 1) * 100 / 300);
            if (index > 0) {
                // The sector before must still be at a lower percentage, which proves that the
                // report didn't come late. For index 149 that is 14900 / 300 = 49.
                EXPECT_LT(index * 100 / 300, percent);
            }
            last = percent;
            events.push_back("progress " + std::to_string(percent));
        };
        FindScan(MemoryReader(image), kSector, {0, 299}, Data("key", u"", kTextAscii), callbacks, shape);
        EXPECT_EQ(last, 100u);
        EXPECT_EQ(count, 101u);  // 0 (sector 0 is below 1 %) to 100
        const auto hit = std::find(events.begin(), events.end(), "hit 150");
        ASSERT_NE(hit, events.end());
        // Sectors 149, 150 and 151 all come to 50 percent, so the report made at 149 is the last
        // event before the hit in 150. Blocks that finish early on other threads must not put
        // later reports in between.
        EXPECT_EQ(*(hit - 1), "progress 50") << Describe(shape);
    }
    // Progress is relative to the range: the only sector has index 0, although it is sector 7 of
    // the device, and goes straight to 100 percent.
    const ScanRun one = Scan(image, Data("key", u"", kTextAscii), CFindScanShape{kSector}, CSectorRange{7, 7});
    EXPECT_EQ(one.progress, (std::vector<std::pair<std::uint64_t, unsigned>>{{0, 100}}));
}

TEST(FindScan, UnreadableSectorsAreSkippedAndCountedAndTheRangeIsScannedToItsEnd)
{
    const std::vector<std::uint8_t> image = Bytes("ab|____________a|b___|ab|ab|xx|ab|ab");
    // A failing read may give nothing or the sectors before the bad one. Either way the good
    // sectors that share a block with a bad one must still be searched, such as 3 and 4 in a block
    // of three that ends with the bad 5.
    for (bool wholeBlock : {true, false}) {
        for (const CFindScanShape& shape : kShapes) {
            const ScanRun run = Scan(image, Data("ab", u"", kTextAscii), shape, std::nullopt,
                                     MemoryReader(image, {2, 5}, wholeBlock));
            // Sector 1's hit runs into the bad sector 2 and is lost with it.
            EXPECT_EQ(run.hits, (std::vector<CFindHit>{{0, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}}))
                << "whole block " << wholeBlock << ", " << Describe(shape);
            // Sector 5 counts although it holds nothing to find: the count is of failed sectors,
            // not of lost hits.
            EXPECT_EQ(run.result.unreadableSectors, 2u);
            EXPECT_EQ(run.result.lastSector, 7u);
            EXPECT_FALSE(run.result.endOfDevice);
            ASSERT_FALSE(run.progress.empty());
            // Bad sectors count as done, so progress still reaches the end of the range.
            EXPECT_EQ(run.progress.back().second, 100u);
        }
    }
}

// Each failed read is logged: within a block, a bad sector is read alone once, whether the
// block is that sector alone, or it ends the block's own sectors before the one after them.
TEST(FindScan, ABadSectorIsReadAloneOnceInItsBlock)
{
    const std::vector<std::uint8_t> image = Bytes("ab|ab|ab|ab");
    const struct
    {
        const char* name;
        CSectorRange range;
        CFindScanShape shape;
        bool failWholeBlock;  // else a read gives the sectors before the bad one
    } cases[] = {
        {"the range is the bad sector", {1, 1}, {}, true},
        {"the bad sector ends a block's own sectors", {0, 3}, {2 * kSector, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts by sector the reads that are exactly one sector long. In the first case the block
        // itself is such a read, so its failure must not lead to a second one. In the second case
        // the longer read gives sector 0 only, and sector 1 is then tried by itself.
        std::map<std::uint64_t, int> aloneReads;
        const SectorReader bad = MemoryReader(image, {1}, c.failWholeBlock);
        const ScanRun run = Scan(image, Data("ab", u"", kTextAscii), c.shape, c.range,
                                 [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                                     if (buffer.size() == kSector)
                                         ++aloneReads[offset / kSector];
                                     return bad(offset, buffer);
                                 });
        EXPECT_EQ(aloneReads[1], 1);
        EXPECT_EQ(run.result.unreadableSectors, 1u);
    }
}

TEST(FindScan, TheEndOfTheDeviceEndsTheScan)
{
    const std::vector<std::uint8_t> image = Bytes("ab|ab|a");
    for (const CFindScanShape& shape : kShapes) {
        // The range reaches to sector 10 but the image ends after sector 2.
        const ScanRun run = Scan(image, Data("ab", u"", kTextAscii), shape, CSectorRange{0, 10});
        EXPECT_EQ(run.hits, (std::vector<CFindHit>{{0, 0}, {1, 0}})) << Describe(shape);
        EXPECT_TRUE(run.result.endOfDevice);
        EXPECT_EQ(run.result.lastSector, 2u);
        // The sectors that don't exist aren't counted as unreadable; the end is reported through
        // endOfDevice, and lastSector is the last one that was there.
        EXPECT_EQ(run.result.unreadableSectors, 0u);
    }
}

TEST(FindScan, StopEndsTheScanAtOnce)
{
    const std::vector<std::uint8_t> image = Bytes("ab|ab|ab|ab");
    CFindCallbacks callbacks;
    std::vector<CFindHit> hits;
    // Returns true after the first hit and false after the second, so two of the four hits arrive
    // and none follows the refusal.
    callbacks.hit = [&](const CFindHit& hit) { hits.push_back(hit); return hits.size() < 2; };
    const CFindScanResult result = FindScan(MemoryReader(image), kSector, {0, 3}, Data("ab", u"", kTextAscii), callbacks);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(hits.size(), 2u);

    int polls = 0;
    // The first poll lets the scan go on and the second stops it. With blocks of one sector, one
    // block's hits are handed over in between. The hit callback itself would still answer true
    // after one hit, so the stop comes from the poll alone.
    callbacks.stopRequested = [&] { return ++polls > 1; };
    hits.clear();
    const CFindScanResult stopped = FindScan(MemoryReader(image), kSector, {0, 3}, Data("ab", u"", kTextAscii),
                                             callbacks, CFindScanShape{kSector, 2});
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(hits, (std::vector<CFindHit>{{0, 0}}));  // the first block's, none after
}

// A pattern found at every byte: blocks with more hits than a reader keeps are scanned again
// on the calling thread, and their hits and bad sectors still come in order.
TEST(FindScan, BlocksFullOfHitsAreHandedOverInOrder)
{
    // Three blocks of 80 KiB, which is 15360 sectors or 5120 to a block. With a hit at every byte,
    // a block without bad sectors has 81920 hits.
    constexpr std::uint64_t kSectors = 3 * (80 << 10) / kSector;
    const std::vector<std::uint8_t> image(kSectors * kSector, 'a');
    // One bad sector in the first block and one in the second, while the third has none.
    const std::set<std::uint64_t> bad = {100, 7000};
    std::vector<CFindHit> expected;
    for (std::uint64_t s = 0; s < kSectors; ++s) {
        // A bad sector simply has no hits. The pattern is one byte long, so no hit of the sector
        // before it is lost as well.
        for (std::uint32_t p = 0; p < kSector && !bad.count(s); ++p)
            expected.push_back({s, p});
    }
    const ScanRun run = Scan(image, Data("a", u"", kTextAscii), CFindScanShape{80 << 10, 2}, std::nullopt,
                             MemoryReader(image, bad));
    // Compared as a plain truth value, so a failure prints the two counts and not the elements of
    // these very long lists.
    EXPECT_TRUE(run.hits == expected) << run.hits.size() << " hits, " << expected.size() << " expected";
    EXPECT_EQ(run.result.unreadableSectors, 2u);
    EXPECT_EQ(run.result.lastSector, kSectors - 1);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back().second, 100u);
}

// Every option against a plain scan written from the rules: random sectors over a small
// alphabet of letters that fold into each other, random patterns, every shape.
TEST(FindScan, AgreesWithAPlainScanOnRandomSectors)
{
    // The seed is fixed and the numbers are reduced with a remainder, not a library distribution,
    // so every run and platform gets the same images and patterns.
    std::mt19937 random(20260101);
    // Besides letters that fold together, it has 0 and 1 to act as high bytes of UTF-16 units, and
    // the letters of FILE. Being so small, it makes matches frequent.
    const std::uint8_t alphabet[] = {'a', 'A', 'b', 0xE9, 0xC9, 0xFF, 0x9F, 0x00, 0x01, 'F', 'I', 'L', 'E'};
    auto pick = [&] { return alphabet[random() % std::size(alphabet)]; };
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> image(24 * kSector);
        for (auto& b : image)
            b = pick();
        // Every third sector gets a signature, in turn FILE (0, 6, 12, 18) and INDX (3, 9, 15,
        // 21); the others are left random.
        for (std::size_t s = 0; s < 24; s += 3)
            std::memcpy(image.data() + s * kSector, s % 2 ? "INDX" : "FILE", 4);
        CFindPattern pattern;
        // The remainders go through all 18 combinations of three text modes, folding on or off and
        // three filters within 18 rounds, so 40 rounds cover each at least twice.
        pattern.textMode = static_cast<std::uint8_t>(round % 3);
        pattern.ignoreCase = round % 2;
        pattern.recordFilter = static_cast<std::uint8_t>((round / 3) % 3);
        for (int i = 0, n = 1 + round % 3; i < n; ++i)
            pattern.ascii.push_back(pick());
        // The high byte is zero in about three units out of four, the way Latin text looks in
        // UTF-16, and otherwise random.
        for (int i = 0, n = 1 + round % 2; i < n; ++i)
            pattern.unicode.push_back(static_cast<char16_t>(pick() | (random() % 4 == 0 ? pick() << 8 : 0)));

        std::vector<CFindHit> expected;
        auto fold8 = [&](std::uint8_t b) { return pattern.ignoreCase ? FoldByte(b) : b; };
        auto fold16 = [&](char16_t u) { return pattern.ignoreCase ? FoldUnit(u) : u; };
        for (std::uint64_t s = 0; s < 24; ++s) {
            const std::uint8_t* sector = image.data() + s * kSector;
            if (pattern.recordFilter && RecordTypeOf({sector, kSector}) != pattern.recordFilter)
                continue;
            // A hit may run on into the next sector, so the window is 32 bytes, except for the
            // last sector, which has only its own 16. A three-byte pattern at offset 14 fits in
            // the first case and not in the second.
            const std::size_t window = (s + 1 < 24 ? 2 : 1) * kSector;
            // Pass 0 looks for the 8-bit form and pass 1 for UTF-16. Being inside the loop over
            // sectors, they produce the order the scan must deliver.
            for (int pass = 0; pass < 2; ++pass) {
                if ((pass == 0 && pattern.textMode == kTextUnicode) || (pass == 1 && pattern.textMode == kTextAscii))
                    continue;
                // With a filter, the search starts behind the first five bytes of the record, as
                // in the scan.
                for (std::uint32_t p = pattern.recordFilter ? 5 : 0; p < kSector; ++p) {
                    bool match = true;
                    if (pass == 0) {
                        if (p + pattern.ascii.size() > window)
                            continue;
                        for (std::size_t i = 0; i < pattern.ascii.size() && match; ++i)
                            match = fold8(sector[p + i]) == fold8(pattern.ascii[i]);
                    } else {
                        if (p + 2 * pattern.unicode.size() > window)
                            continue;
                        for (std::size_t i = 0; i < pattern.unicode.size() && match; ++i) {
                            // Puts the unit together from single bytes, low byte first, which
                            // works at odd offsets too.
                            const char16_t unit = static_cast<char16_t>(sector[p + 2 * i] | sector[p + 2 * i + 1] << 8);
                            match = fold16(unit) == fold16(pattern.unicode[i]);
                        }
                    }
                    if (match)
                        expected.push_back({s, pass == 1 ? p | kUnicodeHitBit : p});
                }
            }
        }
        for (const CFindScanShape& shape : kShapes)
            EXPECT_EQ(Scan(image, pattern, shape).hits, expected) << "round " << round << ", " << Describe(shape);
    }
}

}  // namespace
