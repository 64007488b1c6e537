/*
 * Opens a drive and reads and writes its sectors on a worker thread, so that a slow disk does not
 * block the caller. Open or OpenLater ends in TakeHandle, which makes RequestRead, SaveIfModified
 * and RequestUndo effective; before that they do nothing. Each job works on captured copies and
 * touches the session only in the call it hands to the delivery, which updates the members and
 * emits the signal. A new read replaces the previous one, while writes are queued one by one,
 * counted until their outcome is delivered, and still run after a stop request.
 */
#include "view/SectorSession.h"

#include "base/DeviceLog.h"
#include "platform/NbdExport.h"
#include "platform/UserName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

// Information messages stay hidden unless logging rules enable them; warnings and worse are shown.
Q_LOGGING_CATEGORY(lcView, "sectorix.view", QtWarningMsg)

namespace {

// Confirmed writes get this long to reach the disk before the session goes; a disk that does
// not answer is left to the worker.
constexpr std::chrono::seconds kWriteGrace{5};

// One opener for the whole process; while it is empty, OpenSource opens real devices. The worker
// reads it without a lock, so it has to be set before a session starts opening or writing.
SectorSourceOpener& Opener()
{
    static SectorSourceOpener opener;
    return opener;
}

CSourceOpenResult OpenSource(const CDriveSource& source, DeviceAccess access, AccessFallback fallback)
{
    if (const SectorSourceOpener& opener = Opener())
        return opener(source, access, fallback);
    COpenResult opened = CSectorDevice::Open(source, access, fallback);
    if (!opened)
        return opened.Error();
    return std::unique_ptr<CSectorSource>(std::move(*opened));
}

bool RefusedForRights(int error)
{
    return error == EACCES || error == EPERM;
}

// Read-only; whether the drive could be written is asked without opening it for writing.
CSessionOpen OpenForReading(const CDriveSource& source, AccessFallback fallback, std::unique_ptr<CSectorSource>& handle)
{
    CSessionOpen result;
    CSourceOpenResult opened = OpenSource(source, DeviceAccess::Read, fallback);
    if (!opened) {
        // Returns with `access` at its initial value; `error` holds the reason for the failure.
        result.error = opened.Error().errorNumber;
        return result;
    }
    handle = std::move(*opened);
    // In a successful open a non-zero error is no failure: it says why the drive cannot be
    // written, and makes the session read-only.
    result.error = handle->WriteRefusal();
    result.access = result.error ? SessionAccess::ReadOnly : SessionAccess::ReadWrite;
    return result;
}

void LogOpen(const CDriveSource& source, const CSessionOpen& result)
{
    if (result.access == SessionAccess::Failed)
        LogDeviceFailure(lcView, OpenFailureLogText(source, result.error));
    else if (result.access == SessionAccess::ReadOnly)
        qCInfo(lcView).noquote() << QString::fromStdString(DriveSource::DisplayName(source)) << "cannot be written:"
                                 << DeviceErrorLogText(result.error);
}

CSectorOutcome OutcomeFor(std::uint64_t sector, std::uint32_t sectorSize)
{
    CSectorOutcome outcome;
    outcome.sector = sector;
    // Dividing the limit avoids the overflow that multiplying first would cause. With 512-byte
    // sectors the last sector that passes is 2^55 - 1; sector 2^55 would need offset 2^64.
    if (sectorSize != 0 && sector > std::numeric_limits<std::uint64_t>::max() / sectorSize)
        outcome.offsetOverflow = true;
    else
        outcome.offset = sector * sectorSize;
    return outcome;
}

void TakeResult(CSectorOutcome& outcome, const IoResult& result)
{
    outcome.error = result.error;
    outcome.bytes = result.bytes;
    // A short transfer (the end of the device) is no sector: it fails like an I/O error.
    outcome.ok = result.Complete();
}

}  // namespace

CSectorSession::CSectorSession(std::uint32_t sectorSize, QObject* parent)
    : QObject(parent), m_nSectorSize(sectorSize), m_buffer(sectorSize, 0),
      m_strJournalFolder(CUndoJournal::DefaultFolder())
{
}

// The order matters. The stop request comes first, so that waiting jobs other than writes need not
// be carried out; then pending writes get their grace time. The delivery closes before the worker
// is released, because a late result would call into a session that is going away.
CSectorSession::~CSectorSession()
{
    // Without a worker nothing was ever opened, so there is nothing to stop.
    if (!m_pWorker)
        return;
    m_pWorker->RequestStop();
    if (m_nWritesPending > 0)
        m_pWorker->WaitIdle(kWriteGrace);
    m_pDelivery->Close();
    m_pWorker.reset();
}

void CSectorSession::SetSourceOpener(SectorSourceOpener opener)
{
    Opener() = std::move(opener);
}

// Creates worker and delivery together, so one is never there without the other. Both ways of
// opening call it, and a second call changes nothing.
void CSectorSession::StartWorker()
{
    if (m_pWorker)
        return;
    m_pWorker = std::make_unique<CWorker>();
    m_pDelivery = std::make_unique<CWorkerDelivery>(this);
}

// Opens in the calling thread and returns the result directly, without the opened signal. An open
// session answers with the access it already has.
CSessionOpen CSectorSession::Open(const CDriveSource& source)
{
    if (m_bOpen)
        return {m_bReadOnly ? SessionAccess::ReadOnly : SessionAccess::ReadWrite, 0};
    if (m_bOpening)
        return {};
    // A source that may take time is not touched here; the third value marks this case for the
    // caller. Error 0 keeps NeedsAuthorisation from taking it for a refusal.
    if (!NbdExport::OpensAtOnce(source))
        return {SessionAccess::Failed, 0, true};
    std::unique_ptr<CSectorSource> handle;
    const CSessionOpen result = OpenForReading(source, AccessFallback::None, handle);
    // A refusal for lack of rights is left unlogged, since OpenAuthorised may follow and logs its
    // own result.
    if (!NeedsAuthorisation(result))
        LogOpen(source, result);
    m_writeFallback = AccessFallback::None;
    if (handle)
        TakeHandle(std::move(handle), source, result);
    return result;
}

bool CSectorSession::NeedsAuthorisation(const CSessionOpen& refused)
{
    return refused.access == SessionAccess::Failed && RefusedForRights(refused.error);
}

void CSectorSession::OpenAuthorised(const CDriveSource& source)
{
    OpenLater(source, AccessFallback::AskUdisks);
}

void CSectorSession::OpenOnWorker(const CDriveSource& source)
{
    OpenLater(source, AccessFallback::None);
}

// The result arrives with the opened signal. m_bOpening turns away further attempts until then.
void CSectorSession::OpenLater(const CDriveSource& source, AccessFallback fallback)
{
    if (m_bOpen || m_bOpening)
        return;
    StartWorker();
    m_bOpening = true;
    // Writes go the way the reading handle came (through udisks2 when it did).
    m_writeFallback = fallback;
    const CWorkerDelivery::CSender deliver = m_pDelivery->Sender();
    m_pWorker->Post([source, deliver, fallback, this](const CStopToken& token) {
        std::unique_ptr<CSectorSource> device;
        const CSessionOpen result = OpenForReading(source, fallback, device);
        LogOpen(source, result);
        // Closed here, or with the undelivered call, when nobody waits for it any more.
        if (token.StopRequested())
            return;
        // Shared, because each read job holds its own reference and the device must stay open
        // until that job ends.
        std::shared_ptr<CSectorSource> handle = std::move(device);
        // The token cannot go stale through a read in the meantime: RequestRead returns early
        // while there is no source.
        deliver.Post(token, [this, handle, source, result] {
            // Cleared before the signal, so that a slot can start another attempt after a failure.
            m_bOpening = false;
            if (handle)
                TakeHandle(handle, source, result);
            emit this->opened(result);
        });
    });
}

void CSectorSession::TakeHandle(std::shared_ptr<CSectorSource> handle, const CDriveSource& source,
                                const CSessionOpen& result)
{
    // Needed after a direct Open, which has not used the worker yet.
    StartWorker();
    m_pSource = std::move(handle);
    m_source = source;
    m_bOpen = true;
    m_bReadOnly = result.access == SessionAccess::ReadOnly;
}

void CSectorSession::RequestRead(std::uint64_t sector)
{
    if (!m_pSource)
        return;
    // OnReadDone compares its result with these two, so they are set before the job is posted.
    m_bReadPending = true;
    m_nPendingSector = sector;
    // A read still running for an earlier request is no longer shown.
    m_pWorker->NewGeneration();
    m_pWorker->PostLatest([source = m_pSource, drive = m_source, sectorSize = m_nSectorSize,
                           deliver = m_pDelivery->Sender(), sector, this](const CStopToken& token) {
        // A request that was overtaken while waiting does not touch the device at all.
        if (token.Cancelled())
            return;
        // The job reads into its own bytes, as m_buffer belongs to the session's thread;
        // OnReadDone copies them over.
        std::vector<std::uint8_t> bytes(sectorSize);
        CSectorOutcome outcome = OutcomeFor(sector, sectorSize);
        if (!outcome.offsetOverflow)
            TakeResult(outcome, source->Read(outcome.offset, bytes));
        // Logged here, where it failed: a read whose result is no longer shown failed too.
        if (!outcome.ok)
            LogDeviceFailure(lcView, DescribeOutcome(drive, outcome, false, sectorSize));
        deliver.Post(token, [this, outcome, bytes = std::move(bytes)] { OnReadDone(outcome, bytes); });
    });
}

// Writing means that the write is queued, not that it succeeded; the outcome comes with writeDone.
// An empty `confirm` saves without asking.
CSectorSession::SaveDecision CSectorSession::SaveIfModified(bool modified, const std::function<bool()>& confirm,
                                                           SectorWriteRecorder record)
{
    if (!modified || !m_pSource)
        return SaveDecision::NotModified;
    if (confirm && !confirm())
        return SaveDecision::Declined;
    CSectorWriteRequest request;
    request.source = m_source;
    request.drive = m_strDriveName;
    request.sector = m_nSector;
    request.sectorSize = m_nSectorSize;
    // Copied now, so that a later read or edit cannot change the bytes on their way to the disk.
    request.bytes = m_buffer;
    PostWrite(std::move(request), m_nSector, std::move(record));
    return SaveDecision::Writing;
}

void CSectorSession::RequestUndo(const CJournalRecord& record, SectorWriteRecorder recordWrite)
{
    if (!m_pSource)
        return;
    // The request may be empty, so the sector is passed separately for the outcome to name it.
    PostWrite(UndoRequest(CUndoJournal(m_strJournalFolder), record), record.sector, std::move(recordWrite));
}

// Queues one write, whether a save or an undo, and turns what WriteSector reports into an outcome.
// The job ignores its stop token, and `record` runs on the worker thread.
void CSectorSession::PostWrite(std::optional<CSectorWriteRequest> request, std::uint64_t sector,
                               SectorWriteRecorder record)
{
    // OnWriteDone takes this back, so every path through the job has to deliver an outcome.
    ++m_nWritesPending;
    m_pWorker->Post(
        [request = std::move(request), sector, fallback = m_writeFallback, folder = m_strJournalFolder,
         sectorSize = m_nSectorSize, deliver = m_pDelivery->Sender(), record = std::move(record),
         drive = m_source, this](const CStopToken&) {
            CSectorOutcome outcome = OutcomeFor(sector, sectorSize);
            // An undo without usable bytes fails here but is still logged and delivered like any
            // other write.
            if (!request) {
                outcome.stage = WriteStage::ReadFailed;
                outcome.error = ENODATA;
            } else if (!outcome.offsetOverflow) {
                outcome.source = request->source;
                CUndoJournal journal(folder);
                // The write handle lives for this one write only.
                const auto openForWriting = [&request, fallback](int* error) -> std::unique_ptr<CSectorSource> {
                    // Uses the same fallback as the open that supplied the reading handle.
                    CSourceOpenResult opened = OpenSource(request->source, DeviceAccess::ReadWrite, fallback);
                    if (!opened) {
                        *error = opened.Error().errorNumber;
                        return nullptr;
                    }
                    return std::move(*opened);
                };
                const CSectorWriteResult result =
                    WriteSector(journal, *request, openForWriting, UserName::LoginName());
                if (result.beforeRead && !result.beforeRead->Complete())
                    LogDeviceFailure(lcView, ReadFailureLogText(drive, *result.beforeRead) +
                                                 QStringLiteral(" (sector %1, before writing it)").arg(sector));
                outcome.stage = result.stage;
                outcome.error = result.error;
                outcome.ok = result.stage == WriteStage::Written;
                // Bytes that read back differently were written all the same. They count as
                // transferred and are recorded, though `ok` stays false.
                outcome.bytes = result.stage == WriteStage::Written || result.stage == WriteStage::ReadBackDiffers
                                    ? sectorSize
                                    : 0;
                outcome.journalId = result.id;
                // Comes after the fields above are filled, because the recorder receives the
                // outcome. Its refusal sets logRefused and does not turn the write into a failure.
                if (outcome.bytes != 0 && record)
                    outcome.logRefused = !record(outcome, result.before, request->bytes);
            }
            // Logged here, so that a write that runs after the window went is logged too.
            if (!outcome.ok)
                LogDeviceFailure(lcView, DescribeOutcome(drive, outcome, true, sectorSize));
            // A write's outcome belongs to no generation: it always reaches the window.
            deliver.Post(CStopToken(), [this, outcome] { OnWriteDone(outcome); });
        },
        CWorker::WhenStopped::Run);
}

void CSectorSession::OnWriteDone(const CSectorOutcome& outcome)
{
    // Counted down before the signal, so a slot already finds this write settled.
    --m_nWritesPending;
    emit writeDone(outcome);
}

void CSectorSession::OnReadDone(const CSectorOutcome& outcome, const std::vector<std::uint8_t>& bytes)
{
    // Only the read asked for last is shown.
    if (!m_bReadPending || outcome.sector != m_nPendingSector)
        return;
    m_bReadPending = false;
    // The position moves on even when the read failed, so that the sector number and the buffer
    // keep belonging together.
    m_nSector = outcome.sector;
    if (outcome.ok) {
        std::copy(bytes.begin(), bytes.end(), m_buffer.begin());
    } else {
        // Without this the previous sector's bytes would stand under the new number.
        std::fill(m_buffer.begin(), m_buffer.end(), kUnreadByte);
    }
    emit readDone(outcome);
}

QString DescribeOutcome(const CDriveSource& source, const CSectorOutcome& outcome, bool write,
                        std::uint32_t sectorSize)
{
    // Comes first, because an overflowing sector has no offset and no transfer to describe.
    if (outcome.offsetOverflow)
        return QStringLiteral("cannot %1 %2: sector %3 lies beyond the 64-bit byte offsets")
            .arg(write ? QStringLiteral("write") : QStringLiteral("read"),
                 QString::fromStdString(DriveSource::DisplayName(source)))
            .arg(outcome.sector);
    // Must precede the next test, which would otherwise report a write that did happen as not
    // done.
    if (write && outcome.stage == WriteStage::ReadBackDiffers)
        return QStringLiteral("wrote %1, sector %2, and read back other bytes")
            .arg(QString::fromStdString(DriveSource::DisplayName(source)))
            .arg(outcome.sector);
    if (write && outcome.stage != WriteStage::Written && outcome.stage != WriteStage::WriteFailed &&
        outcome.stage != WriteStage::OpenFailed)
        return QStringLiteral("did not write %1, sector %2: %3")
            .arg(QString::fromStdString(DriveSource::DisplayName(source)))
            .arg(outcome.sector)
            .arg(QString::fromLatin1(WriteStageName(outcome.stage)));
    // What is left are failed reads, failed writes and failed opens for writing, described by
    // offset, size asked for, bytes moved and error number.
    const IoResult transfer{outcome.offset, sectorSize, outcome.bytes, outcome.error};
    return (write ? WriteFailureLogText(source, transfer) : ReadFailureLogText(source, transfer)) +
           QStringLiteral(" (sector %1)").arg(outcome.sector);
}
