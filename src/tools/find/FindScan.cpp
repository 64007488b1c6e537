// The scan reads the range in blocks on a few reader threads, each of which also finds the
// hits of the block it read; the calling thread hands the blocks' hits over strictly in
// block order. Reading and matching thus overlap, and several reads are in flight at once
// (an NVMe device, and the page cache, only reach their speed that way), while every
// callback runs on the calling thread in exactly the order a one-block-at-a-time scan
// gives.
#include "tools/find/FindScan.h"

#include "tools/ntfs/NtfsRecordType.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

std::optional<CSectorRange> FindRange(int direction, std::uint8_t searchType, std::uint64_t currentSector,
                                      std::uint64_t sectorCount)
{
    if (sectorCount == 0)
        return std::nullopt;
    const std::uint64_t current = std::min(currentSector, sectorCount - 1);
    if (searchType != kSearchData || direction > 0)
        return CSectorRange{current, sectorCount - 1};
    if (direction < 0)
        return CSectorRange{0, current};
    return CSectorRange{current, current};
}

unsigned DefaultFindReaders()
{
    // Four readers reach the page cache's copy speed and keep a fast device's queue full;
    // more only take cores from the rest of the desktop.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores / 2, 1u, 4u);
}

namespace {

// Bytes a record filter leaves out at the start of a record sector: the signature and the
// byte after it.
constexpr std::uint32_t kRecordSkipBytes = 5;

// Hits a block keeps for the calling thread; a block with more is scanned again there and
// its hits handed over as they are found, so a pattern that matches everywhere (one byte
// of an empty disk) never holds more than this per block in memory.
constexpr std::size_t kMaxKeptHits = std::size_t(1) << 16;

// Bytes matched in one call: bounds the start lists of a pattern that matches everywhere.
constexpr std::uint64_t kMatchChunkBytes = std::uint64_t(256) << 10;

constexpr std::size_t kBufferAlignment = 4096;

struct AlignedFree
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, AlignedFree>;

AlignedBuffer AllocateAligned(std::size_t bytes)
{
    return AlignedBuffer(static_cast<std::uint8_t*>(
        std::aligned_alloc(kBufferAlignment, (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment)));
}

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
        while (m_nextIndex <= index) {
            const unsigned percent = Percent(m_nextIndex);
            if (m_sink)
                m_sink(m_nextIndex, percent);
            if (percent >= 100) {
                m_nextIndex = UINT64_MAX;
                return;
            }
            // The first index whose percentage is above this one.
            const std::uint64_t needed = (static_cast<std::uint64_t>(percent) + 1) * m_total;
            m_nextIndex = std::max(m_nextIndex + 1, (needed + 99) / 100 - 1);
        }
    }

private:
    unsigned Percent(std::uint64_t index) const
    {
        const std::uint64_t done = index + 1;
        if (done <= UINT64_MAX / 100)
            return static_cast<unsigned>(done * 100 / m_total);
        // Counts this large only arise on ranges of more than 2^57 sectors.
        return static_cast<unsigned>(std::min<std::uint64_t>(100, done / (m_total / 100)));
    }

    std::uint64_t m_total;
    const std::function<void(std::uint64_t, unsigned)>& m_sink;
    std::uint64_t m_nextIndex = 0;
};

// Sectors [begin, end) of a block, all read (indexes into the block).
struct CRun
{
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// What a scan finds, in the order it is handed over: hits, and sectors that could not be read.
struct CFinding
{
    CFindHit hit;             // the sector of both kinds; the offset of a hit
    bool unreadable = false;
};
using FindingSink = std::function<bool(const CFinding&)>;

// Sectors [first, first + sectors) of the range: one block.
struct CSectorSpan
{
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
};

// Reads a block into a buffer of its own and finds the block's hits right after: the work of
// a reader thread, or of the caller. Each reader keeps reusing its one buffer, which thus stays
// in the processor's cache. The block is read together with the sector after it, when that
// one is in the range, so that a hit may run into it.
class CBlockScanner
{
public:
    CBlockScanner(const SectorReader& read, std::uint32_t bytesPerSector, std::uint64_t blockSectors,
                 CSectorRange range, const CFindPattern& pattern)
        : m_read(read), m_bytesPerSector(bytesPerSector), m_range(range), m_pattern(pattern),
          m_buffer(AllocateAligned(static_cast<std::size_t>((blockSectors + 1) * bytesPerSector)))
    {
        if (pattern.searchType == kSearchData)
            m_matcher = std::make_unique<CFindMatcher>(pattern);
    }

    bool Allocated() const { return static_cast<bool>(m_buffer); }
    bool HasWork() const { return !m_matcher || m_matcher->Valid(); }

    // Hands the findings of the block `span` (at most the block size given) to `sink` in
    // order; false when the sink said stop. When the device ends inside the block, *endAt is
    // the first sector past its end.
    bool Scan(CSectorSpan span, const FindingSink& sink, std::uint64_t* endAt)
    {
        m_first = span.first;
        m_sectors = span.sectors;
        m_extra = span.first + span.sectors - 1 < m_range.last ? 1 : 0;
        Read();
        *endAt = m_endAt == UINT64_MAX ? UINT64_MAX : m_first + m_endAt;
        return Match(sink);
    }

private:
    using HitSink = std::function<bool(const CFindHit&)>;
    enum Kind { kRead, kEnded, kFailed };
    struct Outcome
    {
        Kind kind;
        std::uint64_t sectors;  // read from the start of the request on
    };

    // Sectors of the block that exist on the device (it may end inside the block).
    std::uint64_t Existing() const { return std::min(m_sectors, m_endAt); }

    void Read()
    {
        m_runs.clear();
        m_unreadable.clear();
        m_endAt = UINT64_MAX;
        m_failedAlone = UINT64_MAX;
        const std::uint64_t total = m_sectors + m_extra;
        const Outcome whole = Request(0, total);
        AddReadable(0, whole.sectors);
        if (whole.kind == kRead)
            return;
        if (whole.kind == kEnded) {
            m_endAt = whole.sectors;
            return;
        }
        std::uint64_t next = whole.sectors;
        // The block's own sectors without the one after them, which may be the bad one.
        if (m_extra && next < m_sectors) {
            const Outcome own = Request(next, m_sectors);
            AddReadable(next, own.sectors);
            next += own.sectors;
            if (own.kind == kEnded) {
                m_endAt = next;
                return;
            }
        }
        // One sector at a time for the rest, to find the bad ones.
        for (; next < total; ++next) {
            const Outcome one = Request(next, next + 1);
            if (one.kind == kRead) {
                AddReadable(next, 1);
            } else if (one.kind == kEnded) {
                m_endAt = next;
                return;
            } else if (next < m_sectors) {
                m_unreadable.push_back(next);
            }
        }
    }

    // Reads sectors [from, to) of the block. A sector of the block that failed when read
    // alone is not read alone again: each failed read is made, and logged, once.
    Outcome Request(std::uint64_t from, std::uint64_t to)
    {
        if (to - from != 1)
            return ReadSectors(from, to);
        if (from == m_failedAlone)
            return {kFailed, 0};
        const Outcome one = ReadSectors(from, to);
        if (one.kind == kFailed)
            m_failedAlone = from;
        return one;
    }

    Outcome ReadSectors(std::uint64_t from, std::uint64_t to)
    {
        const std::uint64_t want = to - from;
        const IoResult io = m_read((m_first + from) * m_bytesPerSector,
                                   std::span<std::uint8_t>(m_buffer.get() + from * m_bytesPerSector,
                                                           static_cast<std::size_t>(want * m_bytesPerSector)));
        const std::uint64_t got = std::min<std::uint64_t>(io.bytes / m_bytesPerSector, want);
        if (got == want)
            return {kRead, got};
        // A short read without an error, or a refused start, is the end of the device.
        return {io.error == 0 || io.error == ENXIO ? kEnded : kFailed, got};
    }

    void AddReadable(std::uint64_t from, std::uint64_t count)
    {
        if (count == 0)
            return;
        if (!m_runs.empty() && m_runs.back().end == from)
            m_runs.back().end += count;
        else
            m_runs.push_back({from, from + count});
    }

    // The block's findings, each unreadable sector between the hits of the sectors around it.
    bool Match(const FindingSink& sink)
    {
        std::size_t nextBad = 0;
        auto badBefore = [&](std::uint64_t index) {
            for (; nextBad < m_unreadable.size() && m_unreadable[nextBad] < index; ++nextBad) {
                if (!sink(CFinding{CFindHit{m_first + m_unreadable[nextBad], 0}, true}))
                    return false;
            }
            return true;
        };
        const HitSink hit = [&](const CFindHit& found) { return sink(CFinding{found, false}); };
        const std::uint64_t existing = Existing();
        for (const CRun& run : m_runs) {
            const std::uint64_t reportEnd = std::min(run.end, existing);
            if (run.begin >= reportEnd)
                continue;
            if (!badBefore(run.begin))
                return false;
            const bool go = m_pattern.searchType != kSearchData ? MatchRecords(run.begin, reportEnd, hit)
                            : m_pattern.recordFilter != 0        ? MatchFiltered(run, reportEnd, hit)
                                                                 : MatchData(run, reportEnd, hit);
            if (!go)
                return false;
        }
        return badBefore(UINT64_MAX);
    }

    const std::uint8_t* SectorData(std::uint64_t index) const { return m_buffer.get() + index * m_bytesPerSector; }

    bool MatchRecords(std::uint64_t begin, std::uint64_t end, const HitSink& sink)
    {
        for (std::uint64_t i = begin; i < end; ++i) {
            if (RecordTypeOf(std::span<const std::uint8_t>(SectorData(i), m_bytesPerSector)) == m_pattern.searchType
                && !sink(CFindHit{m_first + i, 0}))
                return false;
        }
        return true;
    }

    // Hands over the hits in `m_*Starts` (byte offsets from the start of sector `base` of the
    // block) that start in the `report` sectors from `base` on, sector by sector, the 8-bit
    // ones of a sector before its UTF-16 ones.
    bool EmitMerged(std::uint64_t base, std::uint64_t report, const HitSink& sink)
    {
        const std::uint64_t reportBytes = report * m_bytesPerSector;
        const std::uint64_t windowBytes = 2ull * m_bytesPerSector;
        auto fits = [&](std::uint32_t start, std::size_t length) {
            return start < reportBytes && start % m_bytesPerSector + length <= windowBytes;
        };
        std::size_t a = 0;
        std::size_t u = 0;
        const std::size_t aEnd = m_asciiStarts.size();
        const std::size_t uEnd = m_unicodeStarts.size();
        while (a < aEnd || u < uEnd) {
            const std::uint64_t aSector = a < aEnd ? m_asciiStarts[a] / m_bytesPerSector : UINT64_MAX;
            const std::uint64_t uSector = u < uEnd ? m_unicodeStarts[u] / m_bytesPerSector : UINT64_MAX;
            if (aSector <= uSector) {
                const std::uint32_t start = m_asciiStarts[a++];
                if (fits(start, m_matcher->AsciiBytes())
                    && !sink(CFindHit{m_first + base + aSector, start % m_bytesPerSector}))
                    return false;
            } else {
                const std::uint32_t start = m_unicodeStarts[u++];
                if (fits(start, m_matcher->UnicodeBytes())
                    && !sink(CFindHit{m_first + base + uSector, (start % m_bytesPerSector) | kUnicodeHitBit}))
                    return false;
            }
        }
        return true;
    }

    // The data pattern over sectors [run.begin, reportEnd), each hit's window running to the
    // end of the run.
    bool MatchData(const CRun& run, std::uint64_t reportEnd, const HitSink& sink)
    {
        const std::uint64_t chunkSectors = std::max<std::uint64_t>(1, kMatchChunkBytes / m_bytesPerSector);
        for (std::uint64_t chunk = run.begin; chunk < reportEnd; chunk += chunkSectors) {
            const std::uint64_t report = std::min(chunkSectors, reportEnd - chunk);
            const std::uint64_t windowEnd = std::min(chunk + report + 1, run.end);
            m_asciiStarts.clear();
            m_unicodeStarts.clear();
            m_matcher->Find(std::span<const std::uint8_t>(SectorData(chunk),
                                                          static_cast<std::size_t>((windowEnd - chunk) * m_bytesPerSector)),
                            m_asciiStarts, m_unicodeStarts);
            if (!EmitMerged(chunk, report, sink))
                return false;
        }
        return true;
    }

    bool MatchFiltered(const CRun& run, std::uint64_t reportEnd, const HitSink& sink)
    {
        if (m_bytesPerSector <= kRecordSkipBytes)
            return true;
        for (std::uint64_t i = run.begin; i < reportEnd; ++i) {
            const std::uint8_t* sector = SectorData(i);
            if (RecordTypeOf(std::span<const std::uint8_t>(sector, m_bytesPerSector)) != m_pattern.recordFilter)
                continue;
            const std::uint64_t windowSectors = std::min<std::uint64_t>(2, run.end - i);
            m_asciiStarts.clear();
            m_unicodeStarts.clear();
            m_matcher->Find(std::span<const std::uint8_t>(sector + kRecordSkipBytes,
                                                          static_cast<std::size_t>(windowSectors * m_bytesPerSector
                                                                                   - kRecordSkipBytes)),
                            m_asciiStarts, m_unicodeStarts);
            for (auto* starts : {&m_asciiStarts, &m_unicodeStarts}) {
                for (std::uint32_t& start : *starts)
                    start += kRecordSkipBytes;
            }
            if (!EmitMerged(i, 1, sink))
                return false;
        }
        return true;
    }

    const SectorReader& m_read;
    const std::uint32_t m_bytesPerSector;
    const CSectorRange m_range;
    const CFindPattern& m_pattern;
    const AlignedBuffer m_buffer;  // one block and the sector after it
    std::unique_ptr<CFindMatcher> m_matcher;

    // The block in the buffer.
    std::uint64_t m_first = 0;
    std::uint64_t m_sectors = 0;
    std::uint64_t m_extra = 0;
    std::vector<CRun> m_runs;                 // what could be read, in order
    std::vector<std::uint64_t> m_unreadable;  // indexes below m_sectors that could not be read
    std::uint64_t m_endAt = UINT64_MAX;       // the index where the device ended, if it did
    std::uint64_t m_failedAlone = UINT64_MAX; // the last index that failed when read alone

    std::vector<std::uint32_t> m_asciiStarts;
    std::vector<std::uint32_t> m_unicodeStarts;
};

// One block of the range, scanned by a reader thread: its findings wait in the block's slot
// until the caller hands them over.
struct CBlock
{
    CSectorSpan span;
    std::vector<CFinding> findings;
    std::uint64_t endAt = UINT64_MAX;  // the first sector past the device's end, if inside the block
    bool dense = false;                // more than kMaxKeptHits hits: `findings` is empty
    bool ready = false;
};

// The blocks in flight: reader threads claim them in order, at most one slot's worth ahead
// of the block the caller hands over next, and each fills the slot its block number names.
class CBlockPipeline
{
public:
    CBlockPipeline(const SectorReader& read, std::uint32_t bytesPerSector, CSectorRange range,
                   const CFindPattern& pattern, const CFindScanShape& shape)
        : m_read(read), m_bytesPerSector(bytesPerSector), m_range(range), m_pattern(pattern),
          m_sectorsPerBlock(std::min(std::max<std::uint64_t>(1, shape.blockBytes / bytesPerSector), range.Count())),
          m_blockCount((range.Count() - 1) / m_sectorsPerBlock + 1),
          m_readers(shape.readers ? shape.readers : DefaultFindReaders()),
          m_caller(std::make_unique<CBlockScanner>(read, bytesPerSector, m_sectorsPerBlock, range, pattern))
    {
    }

    ~CBlockPipeline()
    {
        {
            std::lock_guard guard(m_lock);
            m_cancel = true;
        }
        m_slotFreed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    CBlockPipeline(const CBlockPipeline&) = delete;
    CBlockPipeline& operator=(const CBlockPipeline&) = delete;

    std::uint64_t BlockCount() const { return m_blockCount; }
    CBlockScanner& CallerScanner() { return *m_caller; }

    // Starts the reader threads, each with its own buffer; without any (one block, or none
    // could be made) the caller scans each block itself.
    void Start()
    {
        if (m_blockCount == 1)
            return;
        m_slots.resize(2 * std::size_t(m_readers) + 2);
        for (unsigned t = 0; t < m_readers; ++t) {
            auto scanner = std::make_unique<CBlockScanner>(m_read, m_bytesPerSector, m_sectorsPerBlock, m_range, m_pattern);
            if (!scanner->Allocated())
                break;
            try {
                m_threads.emplace_back(&CBlockPipeline::RunReader, this, scanner.get());
            } catch (const std::system_error&) {
                break;
            }
            m_scanners.push_back(std::move(scanner));
        }
    }

    // The span of block `index`.
    CSectorSpan SpanOf(std::uint64_t index) const
    {
        const std::uint64_t first = m_range.first + index * m_sectorsPerBlock;
        return {first, std::min(m_sectorsPerBlock, m_range.last - first + 1)};
    }

    // Block `index` once a reader has scanned it; null when no reader runs. Blocks are taken
    // in order, each once.
    const CBlock* Take(std::uint64_t index)
    {
        if (m_threads.empty())
            return nullptr;
        CBlock& block = m_slots[index % m_slots.size()];
        std::unique_lock guard(m_lock);
        m_waitingFor = index;
        m_blockReady.wait(guard, [&] { return block.ready; });
        m_waitingFor = UINT64_MAX;
        return &block;
    }

    // The caller is done with block `index`: its slot may take a later block.
    void Release(std::uint64_t index)
    {
        if (m_threads.empty())
            return;
        {
            std::lock_guard guard(m_lock);
            m_slots[index % m_slots.size()].ready = false;
            m_released = index + 1;
        }
        m_slotFreed.notify_one();
    }

private:
    void RunReader(CBlockScanner* scanner)
    {
        while (true) {
            std::uint64_t index = 0;
            {
                std::unique_lock guard(m_lock);
                m_slotFreed.wait(guard, [&] {
                    return m_cancel || m_claimed >= m_blockCount || m_claimed < m_released + m_slots.size();
                });
                if (m_cancel || m_claimed >= m_blockCount)
                    return;
                index = m_claimed++;
            }
            CBlock& block = m_slots[index % m_slots.size()];
            block.span = SpanOf(index);
            block.findings.clear();
            block.dense = false;
            std::size_t hits = 0;
            scanner->Scan(block.span, [&](const CFinding& finding) {
                if (!finding.unreadable && ++hits > kMaxKeptHits) {
                    block.dense = true;
                    return false;
                }
                block.findings.push_back(finding);
                return true;
            }, &block.endAt);
            if (block.dense)
                block.findings.clear();
            bool awaited = false;
            {
                std::lock_guard guard(m_lock);
                block.ready = true;
                awaited = m_waitingFor == index;
            }
            if (awaited)
                m_blockReady.notify_one();
        }
    }

    const SectorReader& m_read;
    const std::uint32_t m_bytesPerSector;
    const CSectorRange m_range;
    const CFindPattern& m_pattern;
    const std::uint64_t m_sectorsPerBlock;
    const std::uint64_t m_blockCount;
    const unsigned m_readers;
    const std::unique_ptr<CBlockScanner> m_caller;

    std::vector<CBlock> m_slots;
    std::vector<std::unique_ptr<CBlockScanner>> m_scanners;
    std::vector<std::thread> m_threads;

    std::mutex m_lock;  // guards the counters, the flag and each slot's `ready`
    std::condition_variable m_blockReady;  // the caller waits for its next block
    std::condition_variable m_slotFreed;   // readers wait for a slot to fill
    std::uint64_t m_claimed = 0;           // blocks handed to a reader so far
    std::uint64_t m_released = 0;          // blocks the caller is done with
    std::uint64_t m_waitingFor = UINT64_MAX;
    bool m_cancel = false;
};

// Hands findings to the callbacks, in order, on the calling thread.
class CHandOver
{
public:
    CHandOver(CSectorRange range, const CFindCallbacks& callbacks, CFindScanResult& result)
        : m_range(range), m_callbacks(callbacks), m_result(result), m_progress(range.Count(), callbacks.progress)
    {
    }

    // False when the hit callback asked to stop.
    bool Hand(const CFinding& finding)
    {
        Reach(finding.hit.sector);
        if (finding.unreadable) {
            ++m_result.unreadableSectors;
            return true;
        }
        ++m_result.hits;
        return !m_callbacks.hit || m_callbacks.hit(finding.hit);
    }

    // Every sector of `span` before `endAt` was scanned.
    void Finish(CSectorSpan span, std::uint64_t endAt)
    {
        const std::uint64_t end = std::min(span.first + span.sectors, endAt);
        if (end > span.first)
            Reach(end - 1);
    }

private:
    void Reach(std::uint64_t sector)
    {
        m_progress.ReachIndex(sector - m_range.first);
        m_result.lastSector = sector;
    }

    const CSectorRange m_range;
    const CFindCallbacks& m_callbacks;
    CFindScanResult& m_result;
    CProgress m_progress;
};

}  // namespace

CFindScanResult FindScan(const SectorReader& read, std::uint32_t bytesPerSector, CSectorRange range,
                         const CFindPattern& pattern, const CFindCallbacks& callbacks, const CFindScanShape& shape)
{
    CFindScanResult result;
    result.lastSector = range.first;
    if (bytesPerSector == 0 || range.last < range.first)
        return result;
    CBlockPipeline pipeline(read, bytesPerSector, range, pattern, shape);
    if (!pipeline.CallerScanner().HasWork() || !pipeline.CallerScanner().Allocated())
        return result;
    pipeline.Start();
    CHandOver handOver(range, callbacks, result);
    const FindingSink hand = [&handOver](const CFinding& finding) { return handOver.Hand(finding); };
    for (std::uint64_t index = 0; index < pipeline.BlockCount(); ++index) {
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            result.stopped = true;
            break;
        }
        const CBlock* block = pipeline.Take(index);
        const CSectorSpan span = block ? block->span : pipeline.SpanOf(index);
        std::uint64_t endAt = block ? block->endAt : UINT64_MAX;
        bool go = true;
        if (block && !block->dense) {
            for (const CFinding& finding : block->findings) {
                if (!(go = hand(finding)))
                    break;
            }
        } else {
            // No reader ran it, or it has too many hits to keep: scanned here, handed over as found.
            go = pipeline.CallerScanner().Scan(span, hand, &endAt);
        }
        if (!go) {
            result.stopped = true;
            break;
        }
        handOver.Finish(span, endAt);
        if (endAt != UINT64_MAX) {
            result.endOfDevice = true;
            break;
        }
        pipeline.Release(index);
    }
    return result;
}
