/*
 * Searches a range of sectors, in ascending order, for text as 8-bit and UTF-16 patterns or for
 * records of one type. FindScan reads blocks into a buffer and hands them to CScan, which tests
 * record types itself and leaves text to CFindMatcher, whose start offsets EmitMerged turns into
 * hits. A match may run from its sector into the next one, so the last sector of a block is
 * normally held back, moved to the front of the buffer and reported once its successor has been
 * read.
 */
#include "tools/FindScan.h"

#include "platform/CodePage.h"
#include "tools/NtfsRecordType.h"

#include <QChar>
#include <hs/hs.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Bytes a record filter leaves out at the start of a record sector: the signature and the
// byte after it.
constexpr std::uint32_t kRecordSkipBytes = 5;

using ByteClass = std::bitset<256>;

// The bytes that match one pattern byte: those that fold to it, or the byte itself.
ByteClass ClassOfByte(std::uint8_t patternByte, bool ignoreCase)
{
    ByteClass members;
    if (!ignoreCase) {
        members.set(patternByte);
        return members;
    }
    // The pattern byte is folded as well, so either case of a letter in the pattern yields the
    // same class.
    const std::uint8_t upper = FoldByte(patternByte);
    for (int b = 0; b < 256; ++b) {
        if (FoldByte(static_cast<std::uint8_t>(b)) == upper)
            members.set(static_cast<std::size_t>(b));
    }
    return members;
}

// The 16-bit units that match one pattern unit.
std::vector<char16_t> ClassOfUnit(char16_t patternUnit, bool ignoreCase)
{
    if (!ignoreCase)
        return {patternUnit};
    const char16_t upper = FoldUnit(patternUnit);
    std::vector<char16_t> members;
    // The counter is wider than 16 bits: a char16_t would wrap to 0 after 0xFFFF and the loop
    // would not end. The 65536 folds are spent once per pattern unit, while the matcher is built.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        if (FoldUnit(static_cast<char16_t>(u)) == upper)
            members.push_back(static_cast<char16_t>(u));
    }
    return members;
}

void AppendByteEscape(std::string& expression, unsigned byte)
{
    // Room for the backslash, the x, two digits and the closing null. With each byte written this
    // way, a pattern byte such as '.' or '*' has no special meaning in the expression.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte & 0xFFu);
    expression += text;
}

void AppendClass(std::string& expression, const ByteClass& members)
{
    // A single byte needs no brackets; the bytes 0x41 and 0x61 together become [\x41\x61].
    if (members.count() == 1) {
        for (unsigned b = 0; b < 256; ++b) {
            if (members.test(b))
                AppendByteEscape(expression, b);
        }
        return;
    }
    expression += '[';
    for (unsigned b = 0; b < 256; ++b) {
        if (members.test(b))
            AppendByteEscape(expression, b);
    }
    expression += ']';
}

// Per pattern position, the bytes allowed there (the UTF-16 pass: two positions per unit,
// low byte first; several units of one class become an alternation).
struct CPassPattern
{
    std::string expression;  // for Hyperscan, every byte escaped
    // Length of a match. It is the same for each match of the pass, whichever members of the
    // classes occur, and OnMatch relies on that to find the start.
    std::size_t bytes = 0;
    // For the plain scan: the allowed units or bytes of each position.
    std::vector<ByteClass> byteClasses;
    // A usable pass fills either this or byteClasses, and MatchesAt tells the two kinds of pass
    // apart by that.
    std::vector<std::vector<char16_t>> unitClasses;
    // Cleared last, once each position has been built. While it is set, the expression may be
    // incomplete and must not be compiled.
    bool empty = true;       // no pattern, or a position nothing can match
};

CPassPattern AsciiPass(const std::vector<std::uint8_t>& pattern, bool ignoreCase)
{
    CPassPattern pass;
    if (pattern.empty())
        return pass;
    for (std::uint8_t b : pattern) {
        ByteClass members = ClassOfByte(b, ignoreCase);
        if (members.none())
            return pass;
        AppendClass(pass.expression, members);
        pass.byteClasses.push_back(members);
    }
    pass.bytes = pattern.size();
    pass.empty = false;
    return pass;
}

CPassPattern UnicodePass(const std::vector<char16_t>& pattern, bool ignoreCase)
{
    CPassPattern pass;
    if (pattern.empty())
        return pass;
    for (char16_t unit : pattern) {
        std::vector<char16_t> members = ClassOfUnit(unit, ignoreCase);
        if (members.empty())
            return pass;
        // Little-endian: the low byte first; one branch per high byte.
        std::map<unsigned, ByteClass> lowsByHigh;
        // Units that share a high byte share a branch. Ignoring case, U+00FF matches itself and
        // its upper case U+0178, whose high bytes differ, so the position becomes
        // (?:\xFF\x00|\x78\x01).
        for (char16_t m : members)
            lowsByHigh[m >> 8].set(m & 0xFFu);
        // Without the group, the '|' would split the whole expression instead of this one
        // position.
        if (lowsByHigh.size() > 1)
            pass.expression += "(?:";
        bool first = true;
        for (const auto& [high, lows] : lowsByHigh) {
            if (!first)
                pass.expression += '|';
            first = false;
            AppendClass(pass.expression, lows);
            AppendByteEscape(pass.expression, high);
        }
        if (lowsByHigh.size() > 1)
            pass.expression += ')';
        pass.unitClasses.push_back(std::move(members));
    }
    pass.bytes = 2 * pattern.size();
    pass.empty = false;
    return pass;
}

// The caller must make sure that pass.bytes bytes can be read from `at`; there is no length check
// here.
bool MatchesAt(const CPassPattern& pass, const std::uint8_t* at)
{
    if (!pass.byteClasses.empty()) {
        for (std::size_t i = 0; i < pass.byteClasses.size(); ++i) {
            if (!pass.byteClasses[i].test(at[i]))
                return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < pass.unitClasses.size(); ++i) {
        // Put together from single bytes because a match may start at an odd address, and so that
        // the low byte comes first on any host.
        const char16_t unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
        const auto& members = pass.unitClasses[i];
        if (std::find(members.begin(), members.end(), unit) == members.end())
            return false;
    }
    return true;
}

}  // namespace

std::uint8_t FoldByte(std::uint8_t byte)
{
    return CodePage::ToUpper(byte);
}

char16_t FoldUnit(char16_t unit)
{
    // Folds one unit at a time. A character stored as a surrogate pair therefore matches exactly,
    // as its halves have no upper case of their own.
    return QChar(unit).toUpper().unicode();
}

std::optional<CSectorRange> FindRange(int direction, std::uint8_t searchType, std::uint64_t currentSector,
                                      std::uint64_t sectorCount)
{
    // Must come first, since sectorCount - 1 would wrap for an empty drive.
    if (sectorCount == 0)
        return std::nullopt;
    const std::uint64_t current = std::min(currentSector, sectorCount - 1);
    // A search for a record type runs forward whatever the direction. For data on 100 sectors with
    // 40 current, a positive direction gives 40 to 99, a negative one 0 to 40, and zero just
    // sector 40. A current sector past the end counts as the last one.
    if (searchType != kSearchData || direction > 0)
        return CSectorRange{current, sectorCount - 1};
    if (direction < 0)
        return CSectorRange{0, current};
    return CSectorRange{current, current};
}

// The compiled passes: one Hyperscan database holding both (ids 0 and 1), or, where Hyperscan
// cannot run, the plain scan over the same byte classes.
struct CFindMatcher::Engine
{
    // The index is also the expression's id in the database: 0 for the 8-bit pass, 1 for UTF-16.
    CPassPattern passes[2];
    hs_database_t* database = nullptr;
    hs_scratch_t* scratch = nullptr;
    // The caller's lists, set by Find just before a scan so that OnMatch can reach them; they mean
    // nothing between scans.
    std::vector<std::uint32_t>* starts[2] = {nullptr, nullptr};

    ~Engine()
    {
        if (scratch)
            hs_free_scratch(scratch);
        if (database)
            hs_free_database(database);
    }

    void Compile()
    {
        std::vector<const char*> expressions;
        std::vector<unsigned> flags;
        std::vector<unsigned> ids;
        for (unsigned id = 0; id < 2; ++id) {
            if (passes[id].empty)
                continue;
            expressions.push_back(passes[id].expression.c_str());
            // No flags are needed: case is already spelled out in the byte classes, and the start
            // of a match is worked out from its end.
            flags.push_back(0);
            ids.push_back(id);
        }
        // Leaving without a database is not an error: Find then takes the plain scan. The same
        // holds for the two failures below.
        if (expressions.empty() || hs_valid_platform() != HS_SUCCESS)
            return;
        hs_compile_error_t* error = nullptr;
        if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                             HS_MODE_BLOCK, nullptr, &database, &error) != HS_SUCCESS) {
            hs_free_compile_error(error);
            database = nullptr;
            return;
        }
        if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS) {
            // A database without scratch space cannot be scanned, so both are dropped together and
            // Find need test only the database.
            hs_free_database(database);
            database = nullptr;
            scratch = nullptr;
        }
    }

    static int OnMatch(unsigned id, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/,
                       void* context)
    {
        auto* engine = static_cast<Engine*>(context);
        // Hyperscan reports where a match ends, and the fixed length gives its start: 3 bytes
        // ending at 515 start at 512. Offsets are kept in 32 bits, so one call must be given less
        // than 4 GiB.
        engine->starts[id]->push_back(static_cast<std::uint32_t>(to - engine->passes[id].bytes));
        // Zero tells Hyperscan to go on; another value would end the scan at the first match.
        return 0;
    }
};

CFindMatcher::CFindMatcher(const CFindPattern& pattern) : m_engine(std::make_unique<Engine>())
{
    // Each test excludes one mode, so a mode that is neither of the two builds both passes.
    if (pattern.textMode != kTextUnicode)
        m_engine->passes[0] = AsciiPass(pattern.ascii, pattern.ignoreCase);
    if (pattern.textMode != kTextAscii)
        m_engine->passes[1] = UnicodePass(pattern.unicode, pattern.ignoreCase);
    m_asciiBytes = m_engine->passes[0].empty ? 0 : m_engine->passes[0].bytes;
    m_unicodeBytes = m_engine->passes[1].empty ? 0 : m_engine->passes[1].bytes;
    // A matcher whose patterns are all empty is invalid: it compiles nothing and Find returns at
    // once.
    m_valid = m_asciiBytes != 0 || m_unicodeBytes != 0;
    if (m_valid)
        m_engine->Compile();
}

// Defined here because the unique_ptr needs the complete Engine type to delete it.
CFindMatcher::~CFindMatcher() = default;

// Appends to both lists without clearing them. The scratch space and the list pointers belong to
// the matcher, so one matcher must not run two scans at the same time.
void CFindMatcher::Find(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& asciiStarts,
                        std::vector<std::uint32_t>& unicodeStarts)
{
    if (!m_valid || data.empty())
        return;
    Engine& engine = *m_engine;
    std::vector<std::uint32_t>* lists[2] = {&asciiStarts, &unicodeStarts};
    if (engine.database) {
        // Remembers where the new entries begin, so that the sorts leave earlier ones in place.
        const std::size_t firstAscii = asciiStarts.size();
        const std::size_t firstUnicode = unicodeStarts.size();
        engine.starts[0] = &asciiStarts;
        engine.starts[1] = &unicodeStarts;
        hs_scan(engine.database, reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()), 0,
                engine.scratch, &Engine::OnMatch, &engine);
        // Matches come by end offset; with fixed lengths that is start order, kept sorted anyway.
        std::sort(asciiStarts.begin() + static_cast<std::ptrdiff_t>(firstAscii), asciiStarts.end());
        std::sort(unicodeStarts.begin() + static_cast<std::ptrdiff_t>(firstUnicode), unicodeStarts.end());
        return;
    }
    for (int id = 0; id < 2; ++id) {
        const CPassPattern& pass = engine.passes[id];
        // A pattern longer than the data cannot match.
        if (pass.empty || pass.bytes > data.size())
            continue;
        // Tries each byte position, odd ones included for UTF-16, as the Hyperscan path does. The
        // starts come out ascending and need no sort.
        for (std::size_t p = 0; p + pass.bytes <= data.size(); ++p) {
            if (MatchesAt(pass, data.data() + p))
                lists[id]->push_back(static_cast<std::uint32_t>(p));
        }
    }
}

namespace {

struct AlignedFree
{
    // The buffer comes from aligned_alloc, whose memory must go back through free and not delete.
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Sends the progress of the sectors scanned so far, once per change of the percentage.
class CProgress
{
public:
    CProgress(std::uint64_t total, const std::function<void(std::uint64_t, unsigned)>& sink)
        : m_total(total), m_sink(sink)
    {
    }

    // Reports every change up to and including the sector of range index `index`.
    void ReachIndex(std::uint64_t index)
    {
        // Jumps from one change of the percentage to the next instead of visiting each sector; a
        // large step of `index` sends all the changes in between.
        while (m_nextIndex <= index) {
            const unsigned percent = Percent(m_nextIndex);
            if (m_sink)
                m_sink(m_nextIndex, percent);
            if (percent >= 100) {
                // After 100 percent the next index is out of reach, which ends the reports.
                m_nextIndex = UINT64_MAX;
                return;
            }
            // The first index whose percentage is above this one.
            const std::uint64_t needed = (static_cast<std::uint64_t>(percent) + 1) * m_total;
            // Rounds up to the sector count that reaches the next percent, then subtracts one to
            // get an index. With 300 sectors, index 0 reports 0 percent, needed is 300 and the
            // next index is 2, where 3 of 300 make 1 percent. The max guarantees a step forward.
            m_nextIndex = std::max(m_nextIndex + 1, (needed + 99) / 100 - 1);
        }
    }

private:
    unsigned Percent(std::uint64_t index) const
    {
        const std::uint64_t done = index + 1;
        // Guards the multiplication by 100 against overflow. The other branch divides the total
        // first and loses its remainder, so its result is capped at 100.
        if (done <= UINT64_MAX / 100)
            return static_cast<unsigned>(done * 100 / m_total);
        // Counts this large only arise on ranges of more than 2^57 sectors.
        return static_cast<unsigned>(std::min<std::uint64_t>(100, done / (m_total / 100)));
    }

    std::uint64_t m_total;
    const std::function<void(std::uint64_t, unsigned)>& m_sink;
    std::uint64_t m_nextIndex = 0;
};

class CScan
{
public:
    // The pattern, the callbacks and the result are held by reference and must outlive the scan.
    CScan(std::uint32_t bytesPerSector, CSectorRange range, const CFindPattern& pattern,
          const CFindCallbacks& callbacks, CFindScanResult& result)
        : m_bytesPerSector(bytesPerSector), m_range(range), m_pattern(pattern), m_callbacks(callbacks),
          m_result(result), m_progress(range.Count(), callbacks.progress)
    {
        if (pattern.searchType == kSearchData)
            m_matcher = std::make_unique<CFindMatcher>(pattern);
    }

    // A search for a record type has no matcher and so has work; a data search with empty patterns
    // has none.
    bool HasWork() const { return !m_matcher || m_matcher->Valid(); }

    // `data` holds `available` sectors from `base` on; hits are reported for the first
    // `report` of them, their window running to the end of `data`. False when the hit
    // callback asked to stop.
    bool Run(const std::uint8_t* data, std::uint64_t base, std::uint64_t available, std::uint64_t report)
    {
        // Zero happens when the one sector available is held back; base + report - 1 below would
        // then name the sector before it.
        if (report == 0)
            return true;
        bool go = true;
        if (m_pattern.searchType != kSearchData)
            go = RunRecords(data, base, report);
        else if (m_pattern.recordFilter != 0)
            go = RunFiltered(data, base, available, report);
        else
            go = RunData(data, base, available, report);
        // After a stop, the result keeps the sector of the hit that caused it.
        if (go) {
            m_progress.ReachIndex(base + report - 1 - m_range.first);
            m_result.lastSector = base + report - 1;
        }
        return go;
    }

    // A sector skipped as unreadable still counts as scanned for the progress.
    void Skip(std::uint64_t sector)
    {
        m_progress.ReachIndex(sector - m_range.first);
        m_result.lastSector = sector;
    }

private:
    bool Emit(std::uint64_t sector, std::uint32_t offset)
    {
        // Progress and last sector are brought up to this sector before the callback runs, so they
        // are right even if it asks to stop.
        m_progress.ReachIndex(sector - m_range.first);
        m_result.lastSector = sector;
        ++m_result.hits;
        // Without a hit callback the hits are merely counted and the scan goes on.
        return !m_callbacks.hit || m_callbacks.hit(CFindHit{sector, offset});
    }

    bool RunRecords(const std::uint8_t* data, std::uint64_t base, std::uint64_t report)
    {
        for (std::uint64_t i = 0; i < report; ++i) {
            const std::span<const std::uint8_t> sector(data + i * m_bytesPerSector, m_bytesPerSector);
            if (RecordTypeOf(sector) == m_pattern.searchType && !Emit(base + i, 0))
                return false;
        }
        return true;
    }

    // Emits the hits of `starts` (offsets in data from `base`) sector by sector, the 8-bit ones
    // of a sector before its UTF-16 ones.
    bool EmitMerged(std::uint64_t base, std::uint64_t report)
    {
        const std::uint64_t reportBytes = report * m_bytesPerSector;
        const std::uint64_t windowBytes = 2ull * m_bytesPerSector;
        auto fits = [&](std::uint32_t start, std::size_t length) {
            // A start in the held-back sector is dropped here, as the next block finds it again;
            // reporting it now would count it twice. The second test keeps a match within its own
            // sector and the next: with 512-byte sectors, 4 bytes at 510 fit, while 600 bytes at
            // 500 end at 1100, past 1024.
            return start < reportBytes && start % m_bytesPerSector + length <= windowBytes;
        };
        std::size_t a = 0;
        std::size_t u = 0;
        const std::size_t aEnd = m_asciiStarts.size();
        const std::size_t uEnd = m_unicodeStarts.size();
        while (a < aEnd || u < uEnd) {
            // A list that has run out counts as infinitely far, so the other one is taken. Both
            // cannot be out inside the loop.
            const std::uint64_t aSector = a < aEnd ? m_asciiStarts[a] / m_bytesPerSector : UINT64_MAX;
            const std::uint64_t uSector = u < uEnd ? m_unicodeStarts[u] / m_bytesPerSector : UINT64_MAX;
            if (aSector <= uSector) {
                const std::uint32_t start = m_asciiStarts[a++];
                if (fits(start, m_matcher->AsciiBytes())
                    && !Emit(base + aSector, start % m_bytesPerSector))
                    return false;
            } else {
                const std::uint32_t start = m_unicodeStarts[u++];
                // The bit marks the hit as UTF-16 within the same number that carries its offset.
                if (fits(start, m_matcher->UnicodeBytes())
                    && !Emit(base + uSector, (start % m_bytesPerSector) | kUnicodeHitBit))
                    return false;
            }
        }
        return true;
    }

    bool RunData(const std::uint8_t* data, std::uint64_t base, std::uint64_t available, std::uint64_t report)
    {
        m_asciiStarts.clear();
        m_unicodeStarts.clear();
        // Searches all available sectors, also the one not reported, so that a match starting in
        // the last reported sector can run into it.
        m_matcher->Find(std::span<const std::uint8_t>(data, available * m_bytesPerSector), m_asciiStarts,
                        m_unicodeStarts);
        return EmitMerged(base, report);
    }

    bool RunFiltered(const std::uint8_t* data, std::uint64_t base, std::uint64_t available, std::uint64_t report)
    {
        for (std::uint64_t i = 0; i < report; ++i) {
            const std::uint8_t* sector = data + i * m_bytesPerSector;
            // The size test also keeps the subtraction of the skipped bytes below from wrapping on
            // tiny sectors.
            if (RecordTypeOf(std::span<const std::uint8_t>(sector, m_bytesPerSector)) != m_pattern.recordFilter
                || m_bytesPerSector <= kRecordSkipBytes)
                continue;
            // The record's own sector and the next, or just its own when the data ends there.
            const std::uint64_t windowSectors = std::min<std::uint64_t>(2, available - i);
            m_asciiStarts.clear();
            m_unicodeStarts.clear();
            m_matcher->Find(std::span<const std::uint8_t>(sector + kRecordSkipBytes,
                                                          windowSectors * m_bytesPerSector - kRecordSkipBytes),
                            m_asciiStarts, m_unicodeStarts);
            for (auto* starts : {&m_asciiStarts, &m_unicodeStarts}) {
                // Find counted from after the skipped bytes; this makes the offsets relative to
                // the sector again, so a start of 0 becomes 5.
                for (std::uint32_t& start : *starts)
                    start += kRecordSkipBytes;
            }
            // Reports one sector, which drops matches that start in the second sector of the
            // window. They belong to that sector and count only if it passes the filter itself.
            if (!EmitMerged(base + i, 1))
                return false;
        }
        return true;
    }

    const std::uint32_t m_bytesPerSector;
    const CSectorRange m_range;
    const CFindPattern& m_pattern;
    const CFindCallbacks& m_callbacks;
    CFindScanResult& m_result;
    CProgress m_progress;
    std::unique_ptr<CFindMatcher> m_matcher;
    std::vector<std::uint32_t> m_asciiStarts;
    std::vector<std::uint32_t> m_unicodeStarts;
};

}  // namespace

CFindScanResult FindScan(const SectorReader& read, std::uint32_t bytesPerSector, CSectorRange range,
                         const CFindPattern& pattern, const CFindCallbacks& callbacks, std::size_t blockBytes)
{
    CFindScanResult result;
    // Holds a defined sector for the returns below that scan nothing.
    result.lastSector = range.first;
    if (bytesPerSector == 0 || range.last < range.first)
        return result;
    CScan scan(bytesPerSector, range, pattern, callbacks, result);
    if (!scan.HasWork())
        return result;

    // At least one sector, even when a sector is larger than the block.
    const std::uint64_t sectorsPerBlock = std::max<std::uint64_t>(1, blockBytes / bytesPerSector);
    // One sector more than a block, for the sector carried over at the front.
    const std::size_t bufferBytes = static_cast<std::size_t>((sectorsPerBlock + 1) * bytesPerSector);
    constexpr std::size_t kAlignment = 4096;
    // aligned_alloc wants a size that is a multiple of the alignment: 8 + 1 sectors of 512 bytes
    // make 4608, rounded up to 8192.
    std::unique_ptr<std::uint8_t, AlignedFree> buffer(static_cast<std::uint8_t*>(
        std::aligned_alloc(kAlignment, (bufferBytes + kAlignment - 1) / kAlignment * kAlignment)));
    if (!buffer)
        return result;
    std::uint8_t* const data = buffer.get();

    std::uint64_t next = range.first;    // the next sector to read
    std::uint64_t base = range.first;    // the sector at the front of the buffer
    std::uint64_t carried = 0;           // sectors at the front already read (0 or 1)
    std::uint64_t singleUntil = 0;       // after a failed block read: read one sector at a time up to here
    bool single = false;
    while (true) {
        // Asked before each read, so a stop waits for one block at most. A sector still held back
        // then is not counted in lastSector.
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            result.stopped = true;
            break;
        }
        // `next` is not past range.last here, since the loop ends as soon as it is, so the
        // subtraction cannot wrap.
        std::uint64_t want = std::min(sectorsPerBlock, range.last - next + 1);
        if (single && next <= singleUntil)
            want = 1;
        else
            single = false;
        const IoResult io = read(next * bytesPerSector,
                                 std::span<std::uint8_t>(data + carried * bytesPerSector, want * bytesPerSector));
        // A sector read in part counts as not read.
        const std::uint64_t readSectors = std::min<std::uint64_t>(io.bytes / bytesPerSector, want);
        next += readSectors;
        const bool failed = readSectors < want;
        // A short read without an error, or with ENXIO, is taken as the end of the device; another
        // error means an unreadable sector.
        const bool endOfDevice = failed && (io.error == 0 || io.error == ENXIO);
        const bool unreadable = failed && !endOfDevice;
        const bool rangeDone = next > range.last;
        const std::uint64_t available = carried + readSectors;
        // The window of the last sector read closes when no readable sector can follow it.
        const bool windowClosed = rangeDone || endOfDevice || (unreadable && want == 1);
        // A first block of 8 sectors reports 7 and holds back 1; the next block then has 9
        // available and reports 8. Zero is left alone because subtracting one would wrap.
        const std::uint64_t report = windowClosed || available == 0 ? available : available - 1;
        if (!scan.Run(data, base, available, report)) {
            result.stopped = true;
            break;
        }
        // Tested after Run, so the sectors read before the end have been searched.
        if (endOfDevice) {
            result.endOfDevice = true;
            break;
        }
        if (rangeDone)
            break;
        if (unreadable && want == 1) {
            ++result.unreadableSectors;
            // Run has already reported the sector held back before this one. Nothing is carried
            // across the gap, so no match can join bytes from both sides of it.
            scan.Skip(next);
            ++next;
            carried = 0;
            base = next;
            if (next > range.last)
                break;
            continue;
        }
        if (unreadable) {
            // Go over the rest of the block one sector at a time to find the bad ones.
            single = true;
            // `next` has already moved past the good sectors, so they are taken off again: a block
            // of 8 from sector 100 that fails after 3 has next at 103 and gives 107. Full blocks
            // resume at 108.
            singleUntil = next - readSectors + want - 1;
        }
        if (available > report) {
            // With a single sector available, report is 0 and source and destination are the same,
            // which memmove allows.
            std::memmove(data, data + report * bytesPerSector, bytesPerSector);
            carried = 1;
            base += report;
        } else {
            // Reached when a block failed before its first sector and none was held back.
            carried = 0;
            base = next;
        }
    }
    return result;
}
