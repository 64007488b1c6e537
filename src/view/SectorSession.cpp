#include "view/SectorSession.h"

#include "base/CannotOpen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

Q_LOGGING_CATEGORY(lcView, "sectorix.view", QtWarningMsg)

namespace {

// Confirmed writes get this long to reach the disk before the session goes; a disk that does
// not answer is left to the worker.
constexpr std::chrono::seconds kWriteGrace{5};

SectorSourceOpener& Opener()
{
    static SectorSourceOpener opener;
    return opener;
}

std::unique_ptr<CSectorSource> OpenSource(const CDriveSource& source, DeviceAccess access, AccessFallback fallback,
                                          int* error)
{
    if (const SectorSourceOpener& opener = Opener())
        return opener(source, access, fallback, error);
    return CSectorDevice::Open(source, access, error, fallback);
}

bool RefusedForRights(int error)
{
    return error == EACCES || error == EPERM;
}

// Read-write, else read-only.
CSessionOpen OpenBoth(const CDriveSource& source, AccessFallback fallback, std::unique_ptr<CSectorSource>& handle)
{
    CSessionOpen result;
    int error = 0;
    handle = OpenSource(source, DeviceAccess::ReadWrite, fallback, &error);
    result.error = error;
    if (handle) {
        result.access = SessionAccess::ReadWrite;
        return result;
    }
    handle = OpenSource(source, DeviceAccess::Read, fallback, &error);
    if (handle) {
        result.access = SessionAccess::ReadOnly;
    } else {
        result.error = error;
    }
    return result;
}

void LogOpen(const std::string& path, const CSessionOpen& result)
{
    if (result.access == SessionAccess::Failed)
        qCWarning(lcView, "cannot open %s: %s (error %d)", path.c_str(), qUtf8Printable(OpenFailureReason(result.error)),
                  result.error);
    else if (result.access == SessionAccess::ReadOnly)
        qCInfo(lcView, "%s opens read-only: %s (error %d)", path.c_str(), qUtf8Printable(OpenFailureReason(result.error)),
               result.error);
}

CSectorOutcome OutcomeFor(std::uint64_t sector, std::uint32_t sectorSize)
{
    CSectorOutcome outcome;
    outcome.sector = sector;
    if (sectorSize != 0 && sector > std::numeric_limits<std::uint64_t>::max() / sectorSize)
        outcome.offsetOverflow = true;
    else
        outcome.offset = sector * sectorSize;
    return outcome;
}

void TakeResult(CSectorOutcome& outcome, const IoResult& result)
{
    outcome.error = result.error;
    // A short transfer (the end of the device) is no sector: it fails like an I/O error.
    outcome.ok = result.Complete();
}

}  // namespace

CSectorSession::CSectorSession(std::uint32_t sectorSize, QObject* parent)
    : QObject(parent), m_nSectorSize(sectorSize), m_buffer(sectorSize, 0)
{
}

CSectorSession::~CSectorSession()
{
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

void CSectorSession::StartWorker()
{
    if (m_pWorker)
        return;
    m_pWorker = std::make_unique<CWorker>();
    m_pDelivery = std::make_unique<CWorkerDelivery>(this);
}

CSessionOpen CSectorSession::Open(const CDriveSource& source)
{
    if (m_bOpen)
        return {m_bReadOnly ? SessionAccess::ReadOnly : SessionAccess::ReadWrite, 0};
    if (m_bOpening)
        return {};
    std::unique_ptr<CSectorSource> handle;
    const CSessionOpen result = OpenBoth(source, AccessFallback::None, handle);
    if (!NeedsAuthorisation(result))
        LogOpen(DriveSource::DisplayName(source), result);
    if (handle)
        TakeHandle(std::move(handle), result);
    return result;
}

bool CSectorSession::NeedsAuthorisation(const CSessionOpen& refused)
{
    return refused.access == SessionAccess::Failed && RefusedForRights(refused.error);
}

void CSectorSession::OpenAuthorised(const CDriveSource& source)
{
    if (m_bOpen || m_bOpening)
        return;
    StartWorker();
    m_bOpening = true;
    const CWorkerDelivery::CSender deliver = m_pDelivery->Sender();
    m_pWorker->Post([source, deliver, this](const CStopToken& token) {
        std::unique_ptr<CSectorSource> device;
        const CSessionOpen result = OpenBoth(source, AccessFallback::AskUdisks, device);
        LogOpen(DriveSource::DisplayName(source), result);
        // Closed here, or with the undelivered call, when nobody waits for it any more.
        if (token.StopRequested())
            return;
        std::shared_ptr<CSectorSource> handle = std::move(device);
        deliver.Post(token, [this, handle, result] {
            m_bOpening = false;
            if (handle)
                TakeHandle(handle, result);
            emit this->opened(result);
        });
    });
}

void CSectorSession::TakeHandle(std::shared_ptr<CSectorSource> handle, const CSessionOpen& result)
{
    StartWorker();
    m_pSource = std::move(handle);
    m_bOpen = true;
    m_bReadOnly = result.access == SessionAccess::ReadOnly;
}

void CSectorSession::RequestRead(std::uint64_t sector)
{
    if (!m_pSource)
        return;
    m_bReadPending = true;
    m_nPendingSector = sector;
    // A read still running for an earlier request is no longer shown.
    m_pWorker->NewGeneration();
    m_pWorker->PostLatest([source = m_pSource, sectorSize = m_nSectorSize, deliver = m_pDelivery->Sender(), sector,
                           this](const CStopToken& token) {
        if (token.Cancelled())
            return;
        std::vector<std::uint8_t> bytes(sectorSize);
        CSectorOutcome outcome = OutcomeFor(sector, sectorSize);
        if (!outcome.offsetOverflow)
            TakeResult(outcome, source->Read(outcome.offset, bytes));
        deliver.Post(token, [this, outcome, bytes = std::move(bytes)] { OnReadDone(outcome, bytes); });
    });
}

CSectorSession::SaveDecision CSectorSession::SaveIfModified(bool modified, const std::function<bool()>& confirm,
                                                           SectorWriteRecorder record)
{
    if (!modified || !m_pSource)
        return SaveDecision::NotModified;
    if (confirm && !confirm())
        return SaveDecision::Declined;
    ++m_nWritesPending;
    m_pWorker->Post(
        [source = m_pSource, sectorSize = m_nSectorSize, deliver = m_pDelivery->Sender(), sector = m_nSector,
         bytes = m_buffer, record = std::move(record), this](const CStopToken&) {
            CSectorOutcome outcome = OutcomeFor(sector, sectorSize);
            std::vector<std::uint8_t> before;
            if (!outcome.offsetOverflow) {
                // What the sector held, for the record of the write.
                if (record) {
                    before.resize(sectorSize);
                    if (!source->Read(outcome.offset, before).Complete())
                        before.clear();
                }
                TakeResult(outcome, source->Write(outcome.offset, bytes));
            }
            if (outcome.ok && record)
                record(outcome, before, bytes);
            // A write's outcome belongs to no generation: it always reaches the window.
            deliver.Post(CStopToken(), [this, outcome] { OnWriteDone(outcome); });
        },
        CWorker::WhenStopped::Run);
    return SaveDecision::Writing;
}

void CSectorSession::OnWriteDone(const CSectorOutcome& outcome)
{
    --m_nWritesPending;
    if (!outcome.ok)
        qCWarning(lcView, "write failed: %s", qUtf8Printable(DescribeOutcome(outcome)));
    emit writeDone(outcome);
}

void CSectorSession::OnReadDone(const CSectorOutcome& outcome, const std::vector<std::uint8_t>& bytes)
{
    // Only the read asked for last is shown.
    if (!m_bReadPending || outcome.sector != m_nPendingSector)
        return;
    m_bReadPending = false;
    m_nSector = outcome.sector;
    if (outcome.ok) {
        std::copy(bytes.begin(), bytes.end(), m_buffer.begin());
    } else {
        std::fill(m_buffer.begin(), m_buffer.end(), kUnreadByte);
        qCWarning(lcView, "read failed: %s", qUtf8Printable(DescribeOutcome(outcome)));
    }
    emit readDone(outcome);
}

QString DescribeOutcome(const CSectorOutcome& outcome)
{
    if (outcome.offsetOverflow)
        return QStringLiteral("sector %1 lies beyond the 64-bit byte offsets").arg(outcome.sector);
    const QString cause = outcome.error ? QStringLiteral("%1 (errno %2)")
                                              .arg(QString::fromLocal8Bit(std::strerror(outcome.error)))
                                              .arg(outcome.error)
                                        : QStringLiteral("the device ends before it");
    return QStringLiteral("sector %1 at byte %2: %3").arg(outcome.sector).arg(outcome.offset).arg(cause);
}
