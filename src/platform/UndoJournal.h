// The write-ahead undo journal: before a sector is written, what it held is appended to a
// journal of its drive and forced to the disk, so that any write can be undone, also after the
// program, the session or the machine has gone.
//
// Files: a folder (by default $XDG_STATE_HOME/sectorix, else ~/.local/state/sectorix) holds
// for each drive KEY.journal, one text line per event, and KEY.sectors, the old bytes of
// every write one after the other. KEY is 16 hexadecimal digits of the SHA-256 of the drive's
// identity (DriveIdentity.h). A journal line is tab-separated, its fields escaped (\t \n \\),
// and ends with the CRC-32 of what precedes it:
//   R  ID TIME USER IDENTITY PATH FIRST LENGTH DRIVE SECTOR SECTOR-SIZE OFFSET SHA-BEFORE
//      SHA-AFTER BYTES-AT UNDOES CRC       a write about to happen (its old bytes are stored)
//   M  ID STATE CRC                        what became of it
// A line that does not end or whose CRC is wrong (a write cut by a crash) is skipped; the next
// line starts after it on a line of its own. A record without its M line stays "not written":
// nothing is ever replayed from the journal on its own.
//
// Crash safety: Begin writes the old bytes and fsyncs KEY.sectors, then appends the R line and
// fsyncs KEY.journal and the folder, and returns only then; the caller writes the sector after
// it. Several processes may write one journal: every append holds flock(2) on KEY.journal.
//
// Nothing here throws; failures are results with errno.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class JournalState
{
    NotWritten,       // journalled, and no outcome recorded: the write did not happen, or was cut
    Written,          // written and read back equal
    WriteFailed,      // the write failed: the sector may hold part of it
    ReadBackDiffers,  // written, and the sector read back differs from what was written
};

// "not written", "written", "write failed", "read back differs": the words of --history.
const char* JournalStateName(JournalState state);

struct CJournalRecord;

// One line of `--history` and of the history window, without its line end:
// "ID TIME DRIVE SECTOR SHA256-BEFORE SHA256-AFTER STATE", TIME in UTC as
// 2026-12-21T20:30:00Z, DRIVE the canonical path (with its window, "+FIRST", for a partition
// inside an image), "-" for an unknown before-hash.
std::string JournalHistoryLine(const CJournalRecord& record);

struct CJournalRecord
{
    std::string id;              // KEY-N, N counting the drive's records from 1
    std::int64_t time = 0;       // seconds since 1970, UTC
    std::string user;
    std::string identity;        // DriveIdentity::Of of the drive
    std::string path;            // the device or image, canonical
    std::uint64_t firstByte = 0; // the drive's window in `path` (CDriveSource)
    std::uint64_t lengthBytes = 0;
    std::string drive;           // the drive's name as the user saw it ("C", "0", a path)
    std::uint64_t sector = 0;    // within the window
    std::uint32_t sectorSize = 0;
    std::uint64_t offset = 0;    // byte offset of the sector in `path`
    std::string shaBefore;       // empty when the sector could not be read before the write
    std::string shaAfter;
    std::uint64_t bytesAt = 0;   // where the old bytes are in KEY.sectors
    std::string undoes;          // the ID of the record this write undid, or empty
    JournalState state = JournalState::NotWritten;
};

class CUndoJournal
{
public:
    // A journal in `folder`, made (with its parents, mode 0700) at the first write.
    explicit CUndoJournal(std::string folder);

    // $XDG_STATE_HOME/sectorix when XDG_STATE_HOME is an absolute path, else
    // $HOME/.local/state/sectorix.
    static std::string DefaultFolder();

    // The journal's file stem of a drive identity: 16 hexadecimal digits.
    static std::string KeyOf(const std::string& identity);

    // Stores `before` (may be empty) and appends `record` with a new ID, forced to the disk
    // (see above); returns the ID, or nothing with *error set. `record.id`, `bytesAt` and
    // `state` are filled in here.
    std::optional<std::string> Begin(CJournalRecord record, std::span<const std::uint8_t> before, int* error);

    // Records what became of the write `id`; forced to the disk.
    bool Mark(const std::string& id, JournalState state, int* error);

    // The records of the drive with `identity`, oldest first.
    std::vector<CJournalRecord> RecordsOf(const std::string& identity) const;
    // Every record of every drive, by time (then by ID).
    std::vector<CJournalRecord> AllRecords() const;
    std::optional<CJournalRecord> Find(const std::string& id) const;

    // The old bytes of `record`, checked against its SHA-BEFORE; nothing when it has none or
    // they cannot be read back whole and equal.
    std::optional<std::vector<std::uint8_t>> OldBytes(const CJournalRecord& record) const;

    const std::string& Folder() const { return m_strFolder; }

private:
    std::vector<CJournalRecord> ReadJournal(const std::string& key) const;

    std::string m_strFolder;
};
