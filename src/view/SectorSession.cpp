#include "view/SectorSession.h"

#include "base/DeviceLog.h"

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

// Read-write, else read-only.
CSessionOpen OpenBoth(const CDriveSource& source, AccessFallback fallback, std::unique_ptr<CSectorSource>& handle)
{
    CSessionOpen result;
    CSourceOpenResult readWrite = OpenSource(source, DeviceAccess::ReadWrite, fallback);
    if (readWrite) {
        handle = std::move(*readWrite);
        result.access = SessionAccess::ReadWrite;
        return result;
    }
    result.error = readWrite.Error().errorNumber;
    CSourceOpenResult readOnly = OpenSource(source, DeviceAccess::Read, fallback);
    if (readOnly) {
        handle = std::move(*readOnly);
        result.access = SessionAccess::ReadOnly;
    } else {
        result.error = readOnly.Error().errorNumber;
    }
    return result;
}

void LogOpen(const CDriveSource& source, const CSessionOpen& result)
{
    if (result.access == SessionAccess::Failed)
        LogDeviceFailure(lcView, OpenFailureLogText(source, result.error));
    else if (result.access == SessionAccess::ReadOnly)
        qCInfo(lcView).noquote() << QString::fromStdString(source.path) << "opens read-only:"
                                 << DeviceErrorLogText(result.error);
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
    outcome.bytes = result.bytes;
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
        LogOpen(source, result);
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
    if (m_bOpen || m_bOpening)
        return;
    StartWorker();
    m_bOpening = true;
    const CWorkerDelivery::CSender deliver = m_pDelivery->Sender();
    m_pWorker->Post([source, deliver, this](const CStopToken& token) {
        std::unique_ptr<CSectorSource> device;
        const CSessionOpen result = OpenBoth(source, AccessFallback::AskUdisks, device);
        LogOpen(source, result);
        // Closed here, or with the undelivered call, when nobody waits for it any more.
        if (token.StopRequested())
            return;
        std::shared_ptr<CSectorSource> handle = std::move(device);
        deliver.Post(token, [this, handle, source, result] {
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
        LogDeviceFailure(lcView, DescribeOutcome(m_source, outcome, true, m_nSectorSize));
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
        LogDeviceFailure(lcView, DescribeOutcome(m_source, outcome, false, m_nSectorSize));
    }
    emit readDone(outcome);
}

QString DescribeOutcome(const CDriveSource& source, const CSectorOutcome& outcome, bool write,
                        std::uint32_t sectorSize)
{
    if (outcome.offsetOverflow)
        return QStringLiteral("cannot %1 %2: sector %3 lies beyond the 64-bit byte offsets")
            .arg(write ? QStringLiteral("write") : QStringLiteral("read"), QString::fromStdString(source.path))
            .arg(outcome.sector);
    const IoResult transfer{outcome.offset, sectorSize, outcome.bytes, outcome.error};
    return (write ? WriteFailureLogText(source, transfer) : ReadFailureLogText(source, transfer)) +
           QStringLiteral(" (sector %1)").arg(outcome.sector);
}
