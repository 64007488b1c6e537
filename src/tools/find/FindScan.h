// The search scan: a plain function over a sector reader that finds a data pattern (8-bit
// and UTF-16, with or without case folding, optionally only in NTFS record sectors) or the
// sectors that begin NTFS records, and hands each hit, in order, to a callback. Window-free:
// the find engine runs it on its worker thread, `sectorix --find` on the main thread, the
// tests directly.
//
// Hit order: sectors in increasing order; within a sector the 8-bit hits, then the UTF-16
// hits, each by increasing offset. A hit starts in its sector (overlapping hits included;
// UTF-16 hits at odd offsets too) and may run into the next sector when that one is in the
// range and could be read.
#pragma once

#include "base/WindowMessage.h"
#include "platform/SectorDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The longest pattern, in bytes or 16-bit units.
inline constexpr int kMaxPatternLength = 30;

enum FindSearchType : std::uint8_t { kSearchData = 0, kSearchFileRecords = 1, kSearchIndexRecords = 2 };
enum FindTextMode : std::uint8_t { kTextAscii = 0, kTextUnicode = 1, kTextBoth = 2 };

struct CFindPattern
{
    std::uint8_t searchType = kSearchData;
    std::uint8_t recordFilter = 0;  // 0 any sector, 1 "FILE" sectors only, 2 "INDX" sectors only
    std::uint8_t textMode = kTextBoth;
    bool ignoreCase = false;
    std::vector<std::uint8_t> ascii;  // Windows-1252 bytes, as typed
    std::vector<char16_t> unicode;    // UTF-16 units, as typed
};

struct CFindHit
{
    std::uint64_t sector = 0;  // the sector the hit begins in
    std::uint32_t offset = 0;  // byte offset in that sector; kUnicodeHitBit for a UTF-16 hit

    friend bool operator==(const CFindHit&, const CFindHit&) = default;
};

// First and last sector to scan, both included.
struct CSectorRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t Count() const { return last - first + 1; }
};

// The range a search of `searchType` in `direction` (+1 up: current to the end; -1 down:
// sector 0 to current; 0: the current sector only) scans on a drive of `sectorCount`
// sectors. A record search always scans from the current sector to the end. Nothing when
// the drive is empty; a current sector past the end counts as the last sector.
std::optional<CSectorRange> FindRange(int direction, std::uint8_t searchType, std::uint64_t currentSector,
                                      std::uint64_t sectorCount);

// Upper case as the search folds it: Windows-1252 for bytes, Unicode simple case mapping for
// UTF-16 units (a surrogate stays as it is).
std::uint8_t FoldByte(std::uint8_t byte);
char16_t FoldUnit(char16_t unit);

// Reads bytes at a byte offset of the drive, as CSectorDevice::Read does; called from the
// scan's reader threads, several at once.
using SectorReader = std::function<IoResult(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

struct CFindCallbacks
{
    // Polled before the hits of each block are handed over; true ends the scan.
    std::function<bool()> stopRequested;
    // The 0-based index of a sector in the range and the percentage done once it is scanned,
    // called before that sector's hits, only when the percentage changes.
    std::function<void(std::uint64_t index, unsigned percent)> progress;
    // One hit; returning false ends the scan (stop).
    std::function<bool(const CFindHit& hit)> hit;
};

struct CFindScanResult
{
    std::uint64_t lastSector = 0;         // the last sector reached
    std::uint64_t unreadableSectors = 0;  // sectors of the range that could not be read
    std::uint64_t hits = 0;
    bool stopped = false;                 // ended by stop, not by the range end
    bool endOfDevice = false;             // a read found the end of the device before the range end
};

// Matches a data pattern in a run of bytes. Built once per search (it compiles the pattern);
// one object per thread.
class CFindMatcher
{
public:
    explicit CFindMatcher(const CFindPattern& pattern);
    ~CFindMatcher();
    CFindMatcher(const CFindMatcher&) = delete;
    CFindMatcher& operator=(const CFindMatcher&) = delete;

    // Whether the pattern can match at all (a pass with an empty pattern has nothing to find).
    bool Valid() const { return m_valid; }
    // Length of an 8-bit and of a UTF-16 occurrence, in bytes (0 when that pass is off).
    std::size_t AsciiBytes() const { return m_asciiBytes; }
    std::size_t UnicodeBytes() const { return m_unicodeBytes; }

    // Appends the start offsets of the 8-bit and UTF-16 occurrences lying wholly inside
    // `data`, each list in increasing order.
    void Find(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& asciiStarts,
              std::vector<std::uint32_t>& unicodeStarts);

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
    std::size_t m_asciiBytes = 0;
    std::size_t m_unicodeBytes = 0;
    bool m_valid = false;
};

// The reader threads of a scan on this machine.
unsigned DefaultFindReaders();

// How a scan reads: each reader thread takes a block at a time, reads it with one read into a
// buffer of its own and finds its hits; the hits of a block are handed over together.
struct CFindScanShape
{
    std::size_t blockBytes = std::size_t(4) << 20;
    unsigned readers = 0;  // 0: DefaultFindReaders()
};

// Scans `range` of a drive of `bytesPerSector`-byte sectors for `pattern`, reading through
// `read` as `shape` says. A sector that cannot be read is skipped and counted; a read at or
// past the end of the device ends the scan.
//
// The reader threads work a few blocks ahead of the one whose hits are being handed over, so
// `read` is called from several threads at once and must allow that. The callbacks run on
// the calling thread only, in the order described at the top; the reads ahead stop when the
// scan ends. A read that never returns holds the scan with it.
CFindScanResult FindScan(const SectorReader& read, std::uint32_t bytesPerSector, CSectorRange range,
                         const CFindPattern& pattern, const CFindCallbacks& callbacks,
                         const CFindScanShape& shape = {});
