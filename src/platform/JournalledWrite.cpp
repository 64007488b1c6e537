/*
 * Writes one sector in a fixed order: check the request, identify the drive, open it, read the old
 * bytes, journal them, write, read back and mark the outcome. Each step before the write can stop
 * the run with the drive untouched, so the order must be kept. Once the journal record exists,
 * each outcome is marked on it, and a failed mark is reported separately without changing the
 * stage. UndoRequest turns a record back into a request for the same path, with conditions that
 * WriteSector checks before it journals anything.
 */
#include "platform/JournalledWrite.h"

#include "platform/DriveIdentity.h"
#include "platform/Sha256.h"

#include <cerrno>
#include <ctime>
#include <limits>

namespace {

// Takes the result by value so that each exit keeps what was gathered so far, such as the identity
// or the old bytes.
CSectorWriteResult Stop(CSectorWriteResult result, WriteStage stage, int error = 0)
{
    result.stage = stage;
    result.error = error;
    return result;
}

}  // namespace

const char* WriteStageName(WriteStage stage)
{
    switch (stage) {
    case WriteStage::Written: return "written";
    case WriteStage::WrongDrive: return "the drive is not the one the undone write went to";
    case WriteStage::SectorChanged: return "the sector no longer holds what the undone write wrote";
    case WriteStage::NoIdentity: return "the drive has no identity (gone?)";
    case WriteStage::OpenFailed: return "cannot be opened for writing";
    case WriteStage::ReadFailed: return "the sector's bytes before the write are not known";
    case WriteStage::JournalFailed: return "the undo journal cannot be written";
    case WriteStage::WriteFailed: return "the write failed";
    case WriteStage::ReadBackDiffers: return "the sector read back differs from what was written";
    }
    return "?";
}

CSectorWriteResult WriteSector(CUndoJournal& journal, const CSectorWriteRequest& request,
                               const WriteHandleOpener& openForWriting, const std::string& user,
                               const std::function<void(const std::string& id)>& afterJournal)
{
    CSectorWriteResult result;
    // Zero is tested first because the limit divides by sectorSize. The limit keeps the product
    // below from wrapping: with 512-byte sectors the highest accepted sector is 2^55 - 1.
    if (request.sectorSize == 0 || request.bytes.size() != request.sectorSize ||
        request.sector > std::numeric_limits<std::uint64_t>::max() / request.sectorSize)
        return Stop(std::move(result), WriteStage::OpenFailed, EINVAL);
    const std::uint64_t offset = request.sector * request.sectorSize;

    const std::optional<std::string> identity = DriveIdentity::Of(request.source);
    if (!identity)
        return Stop(std::move(result), WriteStage::NoIdentity, errno);
    result.identity = *identity;
    if (request.requiredIdentity && *request.requiredIdentity != *identity)
        return Stop(std::move(result), WriteStage::WrongDrive);

    int error = 0;
    const std::unique_ptr<CSectorSource> handle = openForWriting ? openForWriting(&error) : nullptr;
    // A missing opener, or one that fails without setting an error, is reported as EBADF.
    if (!handle)
        return Stop(std::move(result), WriteStage::OpenFailed, error ? error : EBADF);

    // What the sector holds: the journal's undo data, and an undo's condition.
    std::vector<std::uint8_t> before(request.sectorSize);
    // A plain write goes on when this read fails, with an empty hash and no old bytes in its
    // record. An undo stops instead, since its condition on the current contents can't be checked.
    const IoResult read = handle->Read(offset, before);
    result.beforeRead = read;
    if (read.Complete()) {
        result.shaNow = Sha256::Hex(before);
        result.before = before;
    } else if (request.requiredShaNow) {
        return Stop(std::move(result), WriteStage::ReadFailed, read.error ? read.error : EIO);
    }
    // Refuses an undo when something else has changed the sector since, so that newer data isn't
    // overwritten with old bytes.
    if (request.requiredShaNow && *request.requiredShaNow != result.shaNow)
        return Stop(std::move(result), WriteStage::SectorChanged);

    CJournalRecord record;
    record.time = static_cast<std::int64_t>(std::time(nullptr));
    record.user = user;
    record.identity = *identity;
    record.path = DriveIdentity::CanonicalPath(request.source.path);
    record.firstByte = request.source.firstByte;
    record.lengthBytes = request.source.lengthBytes;
    record.drive = request.drive;
    record.sector = request.sector;
    record.sectorSize = request.sectorSize;
    // The record holds the absolute offset, whereas the handle is given the one within the window:
    // firstByte 1048576 and sector 2 of 512 bytes give 1049600 here and 1024 there.
    record.offset = request.source.firstByte + offset;
    record.shaBefore = result.shaNow;
    record.shaAfter = Sha256::Hex(request.bytes);
    record.undoes = request.undoes;
    // This must succeed before the write, or the old bytes would be lost with no way back.
    const std::optional<std::string> id = journal.Begin(record, result.before, &error);
    if (!id)
        return Stop(std::move(result), WriteStage::JournalFailed, error);
    result.id = *id;
    if (afterJournal)
        afterJournal(*id);

    const IoResult written = handle->Write(offset, request.bytes);
    // An incomplete write counts as failed even without an errno and is then reported as ENOSPC;
    // part of the sector may have changed.
    if (!written.Complete()) {
        result.markFailed = !journal.Mark(*id, JournalState::WriteFailed, nullptr);
        return Stop(std::move(result), WriteStage::WriteFailed, written.error ? written.error : ENOSPC);
    }
    std::vector<std::uint8_t> back(request.sectorSize);
    const IoResult reread = handle->Read(offset, back);
    // A failed reread and a mismatch share this stage; the error passed on is the reread's own,
    // with no substitute when it is zero.
    if (!reread.Complete() || back != request.bytes) {
        result.markFailed = !journal.Mark(*id, JournalState::ReadBackDiffers, nullptr);
        return Stop(std::move(result), WriteStage::ReadBackDiffers, reread.error);
    }
    result.markFailed = !journal.Mark(*id, JournalState::Written, nullptr);
    return Stop(std::move(result), WriteStage::Written);
}

std::optional<CSectorWriteRequest> UndoRequest(const CUndoJournal& journal, const CJournalRecord& record)
{
    std::optional<std::vector<std::uint8_t>> old = journal.OldBytes(record);
    if (!old)
        return std::nullopt;
    CSectorWriteRequest request;
    request.source = {record.path, record.firstByte, record.lengthBytes};
    request.drive = record.drive;
    request.sector = record.sector;
    request.sectorSize = record.sectorSize;
    request.bytes = std::move(*old);
    request.undoes = record.id;
    request.requiredIdentity = record.identity;
    // The hash of what was written becomes the condition for taking it back. The undo gets a
    // record of its own through WriteSector, so it can be undone in turn if the old bytes were
    // read.
    request.requiredShaNow = record.shaAfter;
    return request;
}
