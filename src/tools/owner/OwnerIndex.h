// Which file owns a sector, and where a file lies: a per-drive index of the data runs of every
// file and directory of the file systems The Sleuth Kit reads on the drive, with the file
// system's own structures and its free space, built once by one walk.
//
// Units: every byte and sector number is the drive's (the view's): a partition inside a disk
// is indexed at its place on the disk.
//
// Threading: Build runs on one worker thread and fills the index in as it walks. While it runs,
// other threads may read the tree (EntryCount, Entry, Runs) for a browser that fills in; the
// lookups (Owners, FindPath) answer once State() is Ready, and cost a binary search. After that
// the index does not change.
//
// Memory: a few tens of bytes per run and per name, so proportional to the runs and the names.
#pragma once

#include "platform/SectorDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A range of the drive's bytes that holds part of an attribute's content.
struct CIndexedRun
{
    std::uint64_t firstByte = 0;   // on the drive
    std::uint64_t lengthBytes = 0;
    std::uint64_t fileOffset = 0;  // byte offset in the attribute of the run's first byte
    std::uint32_t attribute = 0;   // index in the attributes
};

// What a file's record or name says about the file system's own role for it.
enum class CFileRole : std::uint8_t
{
    Ordinary,  // a user's file or directory
    Metadata,  // a file-system structure kept as a file ($LogFile, $FAT1, the ext journal)
    MftTable,  // the NTFS master file table: its sectors are the records of other files
};

struct CIndexedAttribute
{
    std::uint32_t file = 0;
    std::uint32_t firstRun = 0;  // its runs, in file order
    std::uint32_t runCount = 0;
    std::uint32_t type = 0;      // The Sleuth Kit's attribute type (128 = NTFS $DATA ...)
    std::uint16_t id = 0;
    std::uint64_t sizeBytes = 0;  // of the content; the runs may hold more (the last cluster's slack)
    bool resident = false;       // the content lies inside the file's NTFS record
    std::string name;            // a named stream's name ("" for the unnamed one)
};

struct CIndexedFile
{
    std::uint64_t metaAddress = 0;  // inode or MFT record number
    std::uint32_t volume = 0;
    std::uint32_t firstAttribute = 0;
    std::uint32_t attributeCount = 0;
    std::uint32_t firstEntry = 0;   // the name the walk met first
    CFileRole role = CFileRole::Ordinary;
    bool allocated = true;          // false for a deleted file whose record still lists its runs
};

// One name in the tree.
struct CFileEntry
{
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::string name;
    std::uint32_t parent = kNone;  // kNone for a volume's root
    std::uint32_t file = kNone;    // kNone when the name's record is gone or reused
    std::uint64_t sizeBytes = 0;
    std::int64_t modified = 0;     // seconds since 1970 (0 = unknown)
    std::int64_t created = 0;
    bool directory = false;
    bool deleted = false;
};

struct CIndexedVolume
{
    std::uint64_t firstByte = 0;  // on the drive
    std::uint64_t lengthBytes = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t recordBytes = 0;  // NTFS record size, 0 elsewhere
    std::uint32_t rootEntry = CFileEntry::kNone;
    std::uint32_t mftFile = CFileEntry::kNone;
    std::string type;             // "ntfs", "fat16", "ext4" ...
    std::string prefix;           // "" on a drive of one volume, else "pN:" before its paths
    std::vector<std::uint32_t> fileOfRecord;  // NTFS: the file of each record number met, or kNone
};

// What owns one sector.
struct COwner
{
    enum class Kind
    {
        FileData,     // part of a file's attribute
        MftRecord,    // an NTFS record: `record`, of the file `path` when the walk met it
        Metadata,     // a file-system structure named `path`
        Unallocated,  // free space of a file system
    };
    Kind kind = Kind::Unallocated;
    std::string path;        // the file's path (with the volume's prefix), or the structure's name
    std::string attribute;   // "$DATA", "$DATA:stream", "$INDEX_ALLOCATION:$I30" ...
    std::uint32_t attributeType = 0;
    std::uint64_t metaAddress = 0;  // the file's inode or record number (FileData, Metadata of a file)
    std::uint64_t offset = 0;       // byte offset in the attribute of the sector's first byte
    std::uint64_t record = 0;
    std::optional<std::uint64_t> firstSector;  // where the file's content begins, for a link
};

class COwnerIndex
{
public:
    enum class State { Building, Ready, Failed, Cancelled };

    // Walks every file system found on the drive read through `device` (sizeBytes long, in
    // sectors of sectorSize bytes): one at offset 0, else each partition of its partition
    // table. Reads only through `device`, on the calling thread; a read that fails is logged
    // (sectorix.tools) as one of `source`, and the walk goes on without what it held. `cancelled` is asked between
    // steps; the index then ends Cancelled. Ends Failed when no file system could be read,
    // with the library's reason, or none (FailureText empty) when the drive holds no file
    // system the library knows.
    void Build(std::shared_ptr<CSectorSource> device, const CDriveSource& source, std::uint64_t sizeBytes, std::uint32_t sectorSize,
               const std::function<bool()>& cancelled);

    // Ends the index Failed with `reason` (the drive could not be opened).
    void Fail(std::string reason);

    State CurrentState() const { return m_state.load(std::memory_order_acquire); }
    std::string FailureText() const;
    std::uint32_t SectorSize() const { return m_sectorSize; }

    // Ready only: the owners of `sector` (a file with several names once per name), file data
    // first; empty when no file system claims the sector.
    std::vector<COwner> Owners(std::uint64_t sector) const;

    // Ready only: the entry of "/dir/file" (with a volume prefix "pN:" on a drive of several);
    // a live name before a deleted one. ":stream" after the name goes to *stream.
    std::optional<std::uint32_t> FindPath(std::string_view path, std::string* stream = nullptr) const;
    // The sector ranges [first, last] of an entry's content in file order: its unnamed data
    // (or the named stream `stream`; a directory's index), or, for content inside its NTFS
    // record, that record's sectors. Empty when the entry has none. Safe while building.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> EntryRanges(std::uint32_t entry, std::string_view stream = {}) const;

    // The tree, safe while building: entries only grow, and an entry once added keeps its index.
    std::size_t EntryCount() const;
    CFileEntry Entry(std::uint32_t entry) const;
    std::string EntryPath(std::uint32_t entry) const;
    std::size_t RunCount() const;
    // Bytes the index holds, about.
    std::size_t MemoryBytes() const;

    // The attribute's name as the command line prints it ("$DATA", "$DATA:stream").
    static std::string AttributeName(std::uint32_t type, const std::string& name);

private:
    struct CArea
    {
        std::uint64_t firstByte;
        std::uint64_t lengthBytes;
        std::uint32_t volume;
    };
    class CWalk;
    friend class CWalk;

    std::string PathLocked(std::uint32_t entry) const;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> RangesLocked(const CIndexedFile& file, std::string_view stream,
                                                                      bool directory) const;
    std::optional<std::uint64_t> FirstSectorLocked(const CIndexedFile& file, bool directory) const;
    void RecordRangeLocked(const CIndexedVolume& volume, std::uint64_t record,
                           std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) const;
    void Finish();

    mutable std::mutex m_mutex;  // guards the vectors while Build runs
    std::atomic<State> m_state{State::Building};
    std::string m_failure;
    std::uint32_t m_sectorSize = 512;
    std::vector<CIndexedVolume> m_volumes;
    std::vector<CFileEntry> m_entries;
    std::vector<CIndexedFile> m_files;
    std::vector<CIndexedAttribute> m_attributes;
    std::vector<CIndexedRun> m_runs;
    std::vector<std::vector<std::uint32_t>> m_namesOfFile;  // the entries naming each file
    std::vector<CArea> m_metadataAreas;   // structures that are no file, sorted
    std::vector<CArea> m_freeAreas;       // unallocated, sorted
    // Ready: the runs of live files sorted by first byte, and the furthest end up to each.
    std::vector<std::uint32_t> m_byStart;
    std::vector<std::uint64_t> m_maxEnd;
};
