// The one way a sector is written: journal the old bytes (forced to the disk), write, read
// back and compare, and record the outcome in the journal. The sector view, `--undo` and every
// other writer go through WriteSector, so that each write can be undone the same way.
//
// The write handle is opened here, by the caller's opener (the view opens through udisks2
// where it had to), only for this one write, and closed before WriteSector returns.
#pragma once

#include "platform/DriveSource.h"
#include "platform/SectorDevice.h"
#include "platform/UndoJournal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CSectorWriteRequest
{
    CDriveSource source;             // the drive; the sector is counted within its window
    std::string drive;               // the drive's name as the user sees it, for the record
    std::uint64_t sector = 0;
    std::uint32_t sectorSize = 0;
    std::vector<std::uint8_t> bytes; // sectorSize of them
    // For an undo: the record undone, the drive identity it must still have, and the SHA-256
    // the sector must hold now (the undone write's after-hash); the write is refused otherwise.
    std::string undoes;
    std::optional<std::string> requiredIdentity;
    std::optional<std::string> requiredShaNow;
};

enum class WriteStage
{
    Written,          // written and read back equal
    WrongDrive,       // the drive's identity is not the one required: nothing written
    SectorChanged,    // the sector does not hold the required SHA-256: nothing written
    NoIdentity,       // the drive has no identity (gone?): nothing written
    OpenFailed,       // could not be opened for writing: nothing written
    ReadFailed,       // an undo could not read the sector's current bytes: nothing written
    JournalFailed,    // the journal could not be written: nothing written
    WriteFailed,      // the write failed; marked in the journal
    ReadBackDiffers,  // written, and what was read back differs (or could not be read)
};

struct CSectorWriteResult
{
    WriteStage stage = WriteStage::OpenFailed;
    int error = 0;                     // errno of the failed step
    std::string id;                    // the journal record, once journalled
    std::string identity;
    std::vector<std::uint8_t> before;  // what the sector held; empty when it could not be read
    std::optional<IoResult> beforeRead; // the read of those bytes, once made (the caller logs a failure)
    std::string shaNow;                // SHA-256 of the sector before the write, when read
    bool markFailed = false;           // the outcome could not be added to the journal

    // The sector now holds the bytes asked for, or may hold part of them: worth a record in
    // the system log.
    bool Attempted() const
    {
        return stage == WriteStage::Written || stage == WriteStage::WriteFailed ||
               stage == WriteStage::ReadBackDiffers;
    }
};

// What a stage other than Written means, in a few words of the log: "read back differs" ...
const char* WriteStageName(WriteStage stage);

// Opens the drive for writing (DeviceAccess::ReadWrite); null with *error set on failure.
using WriteHandleOpener = std::function<std::unique_ptr<CSectorSource>(int* error)>;

// Journals, writes, reads back, compares and marks. `afterJournal` runs between the journal's
// fsync and the write (a test's point of failure); `user` and the clock give the record's time.
CSectorWriteResult WriteSector(CUndoJournal& journal, const CSectorWriteRequest& request,
                               const WriteHandleOpener& openForWriting, const std::string& user,
                               const std::function<void(const std::string& id)>& afterJournal = {});

// The request that undoes `record`: its old bytes back, on the condition that the drive is
// the same and the sector still holds what the record wrote. Nothing when the journal does not
// hold the record's old bytes (the sector could not be read before that write).
std::optional<CSectorWriteRequest> UndoRequest(const CUndoJournal& journal, const CJournalRecord& record);
