// On-disk structures decoded as tables of fields, with the damage they show (window-free).
//
// One module per structure, each a row of a table (Modules.cpp lists them, no static
// registration): it recognises a sector from where it lies and from its signature, decodes it
// into fields and findings, and checks the drive for what only a whole-drive view shows (a
// backup that differs, partitions that overlap). The sector view's pane, `--explain`,
// `--check`, the information panels and the report all read these tables.
//
// Everything here runs on worker threads (it reads the drive), never on the UI thread, and
// throws nothing: a sector that cannot be read is kept apart from a damaged structure
// (CStructureReader::Failures).
#pragma once

#include "platform/SectorDevice.h"

#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace Structure {

// One field of a decoded structure.
struct CField
{
    std::uint32_t offset = 0;          // byte offset from the structure's first byte
    std::uint32_t length = 0;          // bytes
    std::string name;                  // as the structure's own documentation names it
                                       // ("BytesPerSector", "PartitionEntryLBA"); the same in
                                       // every language
    QString value;                     // decoded for people ("512", "0x07 NTFS/exFAT", a GUID)
    std::optional<std::uint64_t> link; // the drive sector this field points at, when it points
};

// A finding, with its evidence.
struct CFinding
{
    std::string structure;                 // the structure's id ("gpt-header", "fat-boot" ...)
    std::uint64_t sector = 0;              // the drive sector of the damaged structure
    QString text;                          // the finding and its evidence, in the user's language
    std::optional<std::uint64_t> goodCopy; // where a valid copy lies, when there is one

    friend bool operator==(const CFinding&, const CFinding&) = default;
};

struct CDecoded
{
    std::string id;                 // "mbr", "ebr", "gpt-header", "gpt-entries", "fat-boot",
                                    // "fat32-fsinfo", "exfat-boot", "exfat-checksum",
                                    // "ntfs-boot", "ntfs-file", "ntfs-indx", "ext-superblock",
                                    // "ext-group-descriptors", "swap", "luks"
    QString title;                  // for people, in the user's language
    std::uint64_t firstSector = 0;  // drive sector where the structure begins
    std::vector<std::uint8_t> bytes; // the structure's bytes as read; fields index into them
    std::vector<CField> fields;
    std::vector<CFinding> findings; // what the structure shows on its own (CRC, signature)
};

// A volume on the drive, in the drive's own sectors.
struct CVolumeFact
{
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;
    std::string fileSystem;         // as the drive map names it ("NTFS", "FAT32", "ext4"); may be empty
    // The volume has a letter of its own, whose check gives its file system's findings (in
    // the letter's sectors): the disk's check leaves it alone, so each finding is said once.
    bool checkedAsLetter = false;
};

// Where a partition-table structure lies (MapTables finds them).
struct CTablePlace
{
    std::string id;                 // "mbr", "ebr", "gpt-header", "gpt-entries"
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 1;
};

// What is known of the drive: from the drive map's snapshot (sector size, size, the volumes),
// without reading it; `tables` once MapTables has read the partition tables.
struct CDriveFacts
{
    std::uint32_t sectorSize = 512;  // logical block size, bytes
    std::uint64_t sectorCount = 0;   // size of the drive in sectors
    bool wholeDisk = false;          // a hard disk or image with a partition table; false: a volume
    std::vector<CVolumeFact> volumes; // a whole disk: its partitions; a volume: itself, at 0
    std::optional<std::vector<CTablePlace>> tables; // unset until mapped
    // Whether a check may read whole tables beyond the structures and their backups (every
    // copy of a FAT): `--check` does; the examination of every drive at start-up does not.
    bool wholeTables = true;
};

// A sector that could not be read.
struct CReadFailure
{
    std::uint64_t sector = 0;
    int error = 0;                  // errno; EIO for a short read inside the drive
};

// Reads whole sectors of a drive through a source, keeping each sector it has read, so that
// the modules of one Explain or Check that need the same sector (a GPT header, its backup)
// read it once from the device. Reads past the drive's end are refused without asking the
// device. Not shared between threads.
class CStructureReader
{
public:
    CStructureReader(CSectorSource& source, CDriveFacts facts);

    // `count` sectors from `first`; nothing when any of them is past the end or cannot be read
    // (the failure is kept in Failures(); the same run is not asked of the device again).
    std::optional<std::vector<std::uint8_t>> Sectors(std::uint64_t first, std::uint64_t count);
    std::optional<std::vector<std::uint8_t>> Sector(std::uint64_t sector) { return Sectors(sector, 1); }
    // The same without keeping them, for long runs that are read once (the copies of a FAT).
    std::optional<std::vector<std::uint8_t>> SectorsUncached(std::uint64_t first, std::uint64_t count);

    const std::vector<CReadFailure>& Failures() const { return m_failures; }
    // Logs each failed read once, as the read of `source`, under `category` (the caller's
    // layer); without it the reader logs nothing (a caller that logs the failures itself).
    void LogFailuresAs(const CDriveSource& source, QMessageLogger::CategoryFunction category);

    // What a module worked out from the drive once (a parsed table, its findings), kept for
    // the reader's life under `key` (the module's id and what it is): `make` runs at the
    // first call only. The reader's bytes do not change, so neither does the answer.
    template <class T, class Make>
    const T& Memo(const std::string& key, Make make)
    {
        auto found = m_memo.find(key);
        if (found == m_memo.end())
            found = m_memo.emplace(key, std::make_shared<T>(make())).first;
        return *static_cast<const T*>(found->second.get());
    }
    const CDriveFacts& Facts() const { return m_facts; }
    // Where the partition tables lie, mapped at the first call (MapTables).
    const std::vector<CTablePlace>& Tables();

private:
    // Whether the run lies on the drive and is not too long for one read.
    bool InDrive(std::uint64_t first, std::uint64_t count) const;
    // Reads the run from the source; a failure is kept (and logged when asked).
    std::optional<std::vector<std::uint8_t>> ReadSource(std::uint64_t first, std::uint64_t count);

    CSectorSource& m_source;
    CDriveFacts m_facts;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_cache; // by first sector of a run
    std::vector<CReadFailure> m_failures;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_failedRuns; // (first, count)
    std::map<std::string, std::shared_ptr<void>> m_memo;
    std::optional<CDriveSource> m_logAs;
    QMessageLogger::CategoryFunction m_logCategory = nullptr;
};

// One structure. `recognise` decides from the sector's place and bytes alone (no reading);
// `decode` reads what it needs beyond the sector (the GPT entries, an EBR's container) and
// adds the findings the structure shows on its own; `check` (may be null) adds the findings
// only the whole drive shows, reading each structure it needs once through the reader.
// The examination and `--check` check each hard disk as a whole disk (facts.wholeDisk: the
// partition tables' modules look at it) and each lettered drive and floppy as a volume (the
// file systems' modules look at the volume that begins at its sector 0), so that a finding
// is made once: a module checks only the kind of drive it belongs to.
struct CModule
{
    const char* id;
    bool (*recognise)(const CDriveFacts& facts, std::uint64_t sector, std::span<const std::uint8_t> bytes);
    std::optional<CDecoded> (*decode)(CStructureReader& reader, std::uint64_t sector);
    void (*check)(CStructureReader& reader, std::vector<CFinding>& findings);
};

// The modules of the disk layer, in the order they are asked (the most specific first).
std::span<const CModule> DiskModules();

// Where the partition tables of a whole disk lie: the MBR, the EBR chain, the GPT headers
// and their entries. Reads sector 0, 1, the last sector and the EBR chain.
std::vector<CTablePlace> MapTables(CStructureReader& reader);

// The structure at `sector`, through `modules` (DiskModules(), or the tools layer's larger
// table). Nothing when no module recognises it or the sector cannot be read (the reader's
// Failures() tell which).
std::optional<CDecoded> Explain(CStructureReader& reader, std::uint64_t sector,
                                std::span<const CModule> modules = DiskModules());

// Every finding of the drive: each module's check, in table order; each structure and its
// backup read once.
std::vector<CFinding> Check(CStructureReader& reader, std::span<const CModule> modules = DiskModules());

} // namespace Structure
